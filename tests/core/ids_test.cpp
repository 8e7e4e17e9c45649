/*
 * Checks generated ids by their length, digit set and fixed version and variant digits, and proves
 * uniqueness by counting the distinct values in sets.
 */
#include "core/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(Ids, UuidIsLowerCaseVersion4WithRfcVariant) {
  static const std::regex kShape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 200; ++i) {
    std::string id = core::ids::uuid_v4();
    EXPECT_TRUE(std::regex_match(id, kShape)) << id;
  }
}

TEST(Ids, UuidsAndHexAreUnique) {
  std::set<std::string> uuids, hex;
  for (int i = 0; i < 10000; ++i) {
    uuids.insert(core::ids::uuid_v4());
    hex.insert(core::ids::random_hex(16));
  }
  // A set drops duplicates, so a single repeated id would leave 9999 entries.
  EXPECT_EQ(uuids.size(), 10000u);
  EXPECT_EQ(hex.size(), 10000u);
}

TEST(Ids, PrefixedKeepsPrefix) {
  std::string id = core::ids::prefixed("meeting-");
  ASSERT_EQ(id.size(), 8u + 36u);
  EXPECT_TRUE(id.starts_with("meeting-"));
  // In a UUID the version digit has index 14 (8 + 1 + 4 + 1), hence 22 after the prefix.
  EXPECT_EQ(id[8 + 14], '4');
}

TEST(Ids, RandomHexHasTwoLowerDigitsPerByte) {
  EXPECT_EQ(core::ids::random_hex(0), "");
  std::string hex = core::ids::random_hex(32);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
