#include "audio/storage/meeting_folder.h"

#include <gtest/gtest.h>

#include <chrono>

#include "storage_test_env.h"

namespace audio_test {
namespace {

using namespace std::chrono;
namespace ap = audio::storage::audio_processing;

struct SanitizeCase {
  std::string name;
  std::string input;
  std::string expected;
};
class SanitizeFilename : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeFilename, ReplacesThenTrims) { EXPECT_EQ(ap::sanitize_filename(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Names, SanitizeFilename,
                         ::testing::Values(SanitizeCase{"reserved", "Q3: plan/review?", "Q3_ plan_review_"},
                                           SanitizeCase{"all_nine", "a\"*/:<>?\\|b", "a_________b"},
                                           SanitizeCase{"spaces_trimmed", "  Weekly sync  ", "Weekly sync"},
                                           SanitizeCase{"leading_tab_kept", "\tStand-up", "_Stand-up"},
                                           SanitizeCase{"c1_control", "a\u0085b", "a_b"},
                                           SanitizeCase{"unicode_space_trimmed", "\u3000Réunion\u00A0", "Réunion"},
                                           SanitizeCase{"only_spaces", "   ", ""}),
                         [](const auto& info) { return info.param.name; });

class MeetingFolderTest : public StorageTest {};

TEST_F(MeetingFolderTest, NamedAfterSanitisedNameAndUtcMinute) {
  core::ManualClock clock(sys_days{2025y / March / 7} + 14h + 5min + 42s);
  auto folder = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", true, clock);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->filename(), "Q3_ plan_review__2025-03-07_14-05");
  EXPECT_TRUE(fs::is_directory(*folder / ".checkpoints"));
}

TEST_F(MeetingFolderTest, SameNameInSameMinuteGetsItsOwnFolder) {
  core::ManualClock clock(sys_days{2025y / March / 7} + 14h + 5min);
  auto first = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", false, clock);
  clock.advance(20s);
  auto second = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", false, clock);
  auto third = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", false, clock);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "Q3_ plan_review__2025-03-07_14-05");
  EXPECT_EQ(second->filename(), "Q3_ plan_review__2025-03-07_14-05_2");
  EXPECT_EQ(third->filename(), "Q3_ plan_review__2025-03-07_14-05_3");
  EXPECT_FALSE(fs::exists(*first / ".checkpoints"));
}

}  // namespace
}  // namespace audio_test
