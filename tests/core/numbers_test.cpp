/*
 * Checks that text becomes a double, and a float becomes a double, the same way whatever the
 * process locale. Each parse case runs under the starting locale first and then again with a
 * comma-decimal locale in force, while widening is checked under the comma locale alone.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fakes/comma_locale.h"

namespace {

using core::numbers::parse_double;
using core::numbers::parse_float;
using core::numbers::widen;

// The name becomes the gtest suffix, so it takes letters, digits and underscores and must be
// unique. An empty value means the whole text is refused, as for "1.5x".
struct ParseCase {
  std::string_view name;
  std::string_view text;
  std::optional<double> value;
};
class NumberText : public ::testing::TestWithParam<ParseCase> {};

// The same answers under a comma locale as under "C": the text's form, never the locale's, decides.
TEST_P(NumberText, ReadsAlikeInEveryLocale) {
  EXPECT_EQ(parse_double(GetParam().text), GetParam().value);
  fakes::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale can be made here";
  // Proves the comma locale is in force: strtod then stops at the point and returns 0.0.
  ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the C library reads this locale's numbers with a comma";
  EXPECT_EQ(parse_double(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberText,
                         ::testing::Values(ParseCase{"fraction", "0.7", 0.7}, ParseCase{"negative", "-1.25", -1.25},
                                           ParseCase{"exponent", "2e-3", 0.002}, ParseCase{"plus", "+3", 3.0},
                                           ParseCase{"whole", "42", 42.0}, ParseCase{"comma", "0,7", std::nullopt},
                                           ParseCase{"blank", "", std::nullopt},
                                           ParseCase{"trailing", "1.5x", std::nullopt},
                                           ParseCase{"space", " 1.5", std::nullopt},
                                           ParseCase{"sign_only", "+", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Numbers, WidenKeepsTheFloatsOwnDigitsUnderACommaLocale) {
  fakes::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale can be made here";
  // A plain cast of 0.7f gives about 0.699999988, which is not equal to the double 0.7.
  EXPECT_EQ(widen(0.7f), 0.7);
  EXPECT_EQ(widen(0.85f), 0.85);
  EXPECT_EQ(widen(0.0f), 0.0);
  EXPECT_EQ(widen(-2.5f), -2.5);
  EXPECT_EQ(parse_float("0.9"), 0.9f);
}

}  // namespace
