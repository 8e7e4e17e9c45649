/*
 * Checks how a meeting title and a time become a folder on disk: characters replaced, the UTC
 * minute appended, a number added for repeats, and long titles cut to fit a file name. A manual
 * clock fixes the time, so the expected names can be spelled out in full. Tables of cases drive
 * the sanitising and long-title tests, while the folder tests create real folders under the
 * fixture's root.
 */
#include "audio/storage/meeting_folder.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/unicode_text.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

using namespace std::chrono;
namespace ap = audio::storage::audio_processing;

struct SanitizeCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::string input;
  std::string expected;
};
class SanitizeFilename : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeFilename, ReplacesThenTrims) { EXPECT_EQ(ap::sanitize_filename(GetParam().input), GetParam().expected); }

// The leading tab shows the order of the two steps: it becomes an underscore before trimming and
// so survives, where trimming first would have removed it. U+0085 takes two bytes in UTF-8 but
// gives one underscore, so replacement goes by character. A title of spaces alone ends up empty.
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
  // The 42 seconds must be dropped, not rounded up to 14:06.
  core::ManualClock clock(sys_days{2025y / March / 7} + 14h + 5min + 42s);
  auto folder = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", true, clock);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  // Of the two underscores before the date, the first replaces the question mark and the second
  // separates title and time.
  EXPECT_EQ(folder->filename(), "Q3_ plan_review__2025-03-07_14-05");
  EXPECT_TRUE(fs::is_directory(*folder / ".checkpoints"));
}

TEST_F(MeetingFolderTest, SameNameInSameMinuteGetsItsOwnFolder) {
  core::ManualClock clock(sys_days{2025y / March / 7} + 14h + 5min);
  auto first = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", false, clock);
  // 14:05:20 is still the same minute, so the stamp cannot tell the folders apart and a number
  // must; numbering starts at 2.
  clock.advance(20s);
  auto second = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", false, clock);
  auto third = ap::create_meeting_folder(root() / "rec", "Q3: plan/review?", false, clock);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "Q3_ plan_review__2025-03-07_14-05");
  EXPECT_EQ(second->filename(), "Q3_ plan_review__2025-03-07_14-05_2");
  EXPECT_EQ(third->filename(), "Q3_ plan_review__2025-03-07_14-05_3");
  // The `false` argument asks for no checkpoint folder.
  EXPECT_FALSE(fs::exists(*first / ".checkpoints"));
}

// Titles too long for one file name: the folder still comes, within the limit, the minute whole, the name
// cut between two characters of the title.
struct LongTitle {
  std::string name;
  std::string title;
};
class LongTitleFolder : public StorageTest, public ::testing::WithParamInterface<LongTitle> {};

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_P(LongTitleFolder, FitsTheFileSystemAndKeepsTheMinute) {
  core::ManualClock clock(sys_days{2025y / March / 7} + 14h + 5min);
  const std::string& title = GetParam().title;
  std::vector<fs::path> folders;
  // Three folders in one minute, because the _2 and _3 endings must also fit within the limit,
  // leaving less room for the title.
  for (int i = 0; i < 3; ++i) {
    auto folder = ap::create_meeting_folder(root() / "rec", title, true, clock);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    folders.push_back(*folder);
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string name = folders[i].filename().string();
    // size() counts bytes, as common Linux file systems do for their limit of 255 per name.
    EXPECT_LE(name.size(), 255u) << name;
    const std::string stamp = i == 0 ? "_2025-03-07_14-05" : "_2025-03-07_14-05_" + std::to_string(i + 1);
    ASSERT_TRUE(name.ends_with(stamp)) << name;
    const std::string kept = name.substr(0, name.size() - stamp.size());
    EXPECT_TRUE(ap::sanitize_filename(title).starts_with(kept)) << "a start of the title: " << kept;
    // lossy_utf8 would replace a broken sequence, so equal text means that the cut fell between
    // whole characters.
    EXPECT_EQ(core::unicode::lossy_utf8(kept), kept) << "no character split";
    // The first stamp is 17 bytes, so the title may keep 238 and must keep at least 218. The slack
    // of 20 covers the largest step back here: an emoji family of 18 bytes and its space.
    EXPECT_GE(kept.size(), 255u - stamp.size() - 20) << "cut only as far as needed";
    EXPECT_TRUE(fs::is_directory(folders[i] / ".checkpoints"));
  }
}

// The limit is in bytes, not characters: the Japanese title has only 90 characters but takes 270
// bytes.
INSTANTIATE_TEST_SUITE_P(Titles, LongTitleFolder,
                         ::testing::Values(LongTitle{"japanese_90", repeated("\u4f1a\u8b70", 45)},
                                           LongTitle{"russian_200", repeated("\u0421\u043e\u0432\u0435\u0442 ", 40)},
                                           LongTitle{"german_300", repeated("Stra\u00dfenbahn\u00fcbergabe ", 12)},
                                           LongTitle{"emoji_families",
                                                     repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467 ", 30)},
                                           LongTitle{"ascii_400", std::string(400, 'a')}),
                         [](const auto& info) { return info.param.name; });

TEST(MeetingFolderName, ACutNeverEndsInWhiteSpaceAndATinyLimitKeepsTheMinute) {
  const auto at = sys_days{2025y / March / 7} + 14h + 5min;
  // 29 bytes leave 12 for the name, which would end at the space after "sync".
  EXPECT_EQ(ap::meeting_folder_name("Weekly sync xyz", at, 29), "Weekly sync_2025-03-07_14-05");
  // The stamp alone is 17 bytes, so the title is dropped entirely and the result still exceeds the
  // limit of 10.
  EXPECT_EQ(ap::meeting_folder_name("Weekly", at, 10), "_2025-03-07_14-05");
  EXPECT_EQ(ap::meeting_folder_name("Weekly", at), "Weekly_2025-03-07_14-05");
}

}  // namespace
}  // namespace audio_test
