/*
 * Checks what an audio import leaves behind: the name given to the stored audio, the meeting with
 * its transcript rows, and the metadata.json in its folder. The database tests go through the
 * fixture's pool and read the tables back with plain SQL, so they judge the stored rows and not
 * just the returned id. The metadata tests need no database and write into a temporary folder.
 * Failures are covered too: a refused insert must undo the whole import, and a file that cannot be
 * written must come back as an error.
 */
#include "audio/import/import_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "core/files.h"
#include "core/json.h"
#include "database/repository_fixture.h"

namespace {

namespace fs = std::filesystem;
using TranscriptSegment = database::repositories::FolderSegment;
using core::Json;

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct NameCase {
  const char* name;
  const char* source;
  const char* stored;
};
class ImportedAudioName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ImportedAudioName, KeepsTheExtensionAsWritten) {
  EXPECT_EQ(audio::import::imported_audio_name(GetParam().source), GetParam().stored);
}
// A leading dot belongs to the stem, so ".wav" counts as having no extension and falls back to
// audio.mp4, just as "talk" does.
INSTANTIATE_TEST_SUITE_P(Import, ImportedAudioName,
                         ::testing::Values(NameCase{"upper_case", "/x/talk.M4A", "audio.M4A"},
                                           NameCase{"no_extension", "/x/talk", "audio.mp4"},
                                           NameCase{"hidden_file", "/x/.wav", "audio.mp4"},
                                           NameCase{"last_dot_counts", "/x/week.sync.mp3", "audio.mp3"}),
                         [](const auto& info) { return std::string(info.param.name); });

class MeetingStorage : public database::testing::RepositoryTest {
 protected:
  // Times go in as milliseconds, five seconds apart: piece 1 runs from 6500 to 9250. The blanks
  // around each text let a test see that they are trimmed.
  static std::vector<TranscriptSegment> pieces(int n) {
    std::vector<std::tuple<std::string, double, double>> raw;
    for (int i = 0; i < n; ++i)
      raw.emplace_back(" piece " + std::to_string(i) + " ", 1500.0 + i * 5000, 4250.0 + i * 5000);
    return audio::storage::common::create_transcript_segments(raw);
  }
};

TEST_F(MeetingStorage, MeetingAndRowsInOrderInSeconds) {
  auto id = audio::import::create_meeting_with_transcripts(pool(), "Imported", "/rec/Imported", 95.5, pieces(3));
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(id->starts_with("meeting-"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE folder_path = '/rec/Imported' AND created_at = updated_at AND "
                  "duration_seconds = 95.5"),
            1);
  auto conn = pool().acquire();
  // Without the ORDER BY, SQL promises no order, and the checks by position below would mean
  // nothing.
  auto rows = (*conn)->prepare(
      "SELECT transcript, audio_start_time, audio_end_time, duration FROM transcripts "
      "WHERE meeting_id = ? ORDER BY rowid");
  rows->bind(1, *id);
  std::vector<std::tuple<std::string, double, double, double>> got;
  while (*rows->step()) {
    auto row = rows->row();
    got.emplace_back(*row.text("transcript"), *row.real("audio_start_time"), *row.real("audio_end_time"),
                     *row.real("duration"));
  }
  ASSERT_EQ(got.size(), 3u);
  // 1500 ms and 4250 ms become 1.5 and 4.25 seconds; these and their difference 2.75 are exact in
  // binary, so comparing with == is sound.
  EXPECT_EQ(got[0], std::make_tuple(std::string("piece 0"), 1.5, 4.25, 2.75));
  EXPECT_EQ(std::get<0>(got[2]), "piece 2");
}

TEST_F(MeetingStorage, AFailingThirdInsertLeavesNoRowOfTheImport) {
  // The trigger counts the rows before each insert: the first sees 0, the second 1, and the third
  // sees 2 and aborts. Fewer than three pieces would never set it off.
  exec(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON transcripts WHEN (SELECT COUNT(*) FROM transcripts) >= 2 "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto id = audio::import::create_meeting_with_transcripts(pool(), "Imported", "/rec/Imported", 95.5, pieces(3));
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().starts_with("Failed to insert transcript: ")) << id.error();
  EXPECT_NE(id.error().find("disk says no"), std::string::npos) << id.error();
  // The meeting and two pieces had gone in before the failure, so zero in both tables shows they
  // were rolled back together.
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);
}

TEST_F(MeetingStorage, ALengthThatIsNoPositiveNumberIsLeftUnknown) {
  // NaN fails every ordered comparison and infinity is greater than zero, so a lone test for "<=
  // 0" would let both through.
  for (const double length :
       {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto id = audio::import::create_meeting_with_transcripts(pool(), "Imported", "/rec/Imported", length, pieces(1));
    ASSERT_TRUE(id) << id.error();
    // Looked up by id, because the meetings of earlier rounds stay in the table with the same
    // folder path.
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = '" + *id + "' AND duration_seconds IS NULL"), 1)
        << length;
  }
}

TEST(ImportMetadata, SortedKeysOneTimeAndNullForAnEndlessDuration) {
  database::testing::TempDir dir;
  ASSERT_TRUE(audio::import::write_import_metadata(dir.path(), "meeting-1", "Call", "audio.MP3", 12.5, "import"));
  const std::string text = *core::files::read_all(dir.path() / "metadata.json");
  // Checked on the raw text, since parsing drops the indentation.
  EXPECT_TRUE(text.starts_with("{\n  \"audio_file\": \"audio.MP3\",")) << text;
  const Json value = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"audio_file", "completed_at", "created_at", "duration_seconds", "meeting_id",
                                      "meeting_name", "source", "status", "transcript_file", "version"}));
  EXPECT_EQ(value["created_at"], value["completed_at"]);
  EXPECT_EQ(value["status"], "completed");
  EXPECT_FALSE(fs::exists(dir.path() / ".metadata.json.tmp"));

  // Written over the file from the first call. JSON has no way to write infinity, so the duration
  // must become null.
  ASSERT_TRUE(audio::import::write_import_metadata(dir.path(), "meeting-1", "Call", "audio.MP3",
                                                   std::numeric_limits<double>::infinity(), "import"));
  EXPECT_TRUE(Json::parse(*core::files::read_all(dir.path() / "metadata.json"))["duration_seconds"].is_null());
}

TEST(ImportMetadata, AnUnwritableFolderIsAnError) {
  database::testing::TempDir dir;
  // A directory in the way stops the write even for root, whom permission bits would not hold
  // back.
  fs::create_directories(dir.path() / "metadata.json" / "taken");  // a folder where the file must go
  auto written = audio::import::write_import_metadata(dir.path(), "meeting-1", "Call", "audio.wav", 1.0, "import");
  EXPECT_FALSE(written);
}

}  // namespace
