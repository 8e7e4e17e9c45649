/*
 * Checks how the audio file of a meeting folder is picked, and how metadata.json in that folder is
 * created or updated after a retranscription. The lookup cases fill a temporary folder from a list
 * of names, run the search and compare the chosen name or the error text. The metadata cases share
 * a fixture whose helpers point at one file in a temporary folder, so that a case can plant
 * content, call the writer and read back what is on disk.
 */
#include "audio/import/retranscription.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "core/json.h"
#include "database/test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

struct AudioCase {
  const char* name;
  std::vector<const char*> files;  // a trailing "/" makes a folder
  const char* found;               // nullptr: none
};
class FindAudioFile : public ::testing::TestWithParam<AudioCase> {};

TEST_P(FindAudioFile, PrefersTheUsualNamesThenScans) {
  database::testing::TempDir dir;
  for (std::string file : GetParam().files) {
    if (file.ends_with("/"))
      fs::create_directories(dir.path() / file);
    else
      std::ofstream(dir.path() / file) << "x";
  }
  auto found = audio::import::find_audio_file(dir.path());
  if (!GetParam().found) {
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "No audio file found in: " + dir.path().string());
  } else {
    // Fatal on purpose: the next line dereferences the result.
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->filename(), GetParam().found);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Retranscription, FindAudioFile,
    ::testing::Values(AudioCase{"mp4_before_wav", {"audio.wav", "audio.mp4"}, "audio.mp4"},
                      AudioCase{"ogg_before_recording", {"recording.mp4", "audio.ogg"}, "audio.ogg"},
                      AudioCase{"scan_lower_cases", {"Meeting.M4A"}, "Meeting.M4A"},
                      AudioCase{"scan_finds_system_track", {"notes.txt", "audio_system.wav"}, "audio_system.wav"},
                      AudioCase{"a_folder_named_like_audio_counts", {"audio.mp4/"}, "audio.mp4"},
                      AudioCase{"only_text", {"notes.txt"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindAudioFileIn, AMissingFolderHasNone) {
  EXPECT_EQ(audio::import::find_audio_file("/nonexistent/meeting").error(),
            "No audio file found in: /nonexistent/meeting");
}

class RetranscriptionMetadata : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "metadata.json"; }
  // Needs the file to exist, since the result of read_all is dereferenced at once; call it after a
  // write that was asserted.
  Json read() const { return Json::parse(*core::files::read_all(file())); }
  database::testing::TempDir dir;
};

TEST_F(RetranscriptionMetadata, ANewFileHasTheTenKeysSorted) {
  ASSERT_TRUE(audio::import::write_retranscription_metadata(dir.path(), "meeting-1", "audio.wav", 3.25));
  const Json value = read();
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"audio_file", "completed_at", "created_at", "duration_seconds", "meeting_id",
                                      "retranscribed_at", "source", "status", "transcript_file", "version"}));
  EXPECT_EQ(value["source"], "retranscription");
  // Both stamps must be the same text, so a new file needs one time used for both keys.
  EXPECT_EQ(value["created_at"], value["retranscribed_at"]);
  EXPECT_EQ(value["duration_seconds"], 3.25);
}

TEST_F(RetranscriptionMetadata, AnExistingObjectKeepsItsKeysSortedAtEveryDepth) {
  std::ofstream(file()) << R"({"status": "recording", "source": "import", "devices": {"mic": "A", "b": 1},
                               "created_at": "then", "duration_seconds": 9})";
  ASSERT_TRUE(audio::import::write_retranscription_metadata(dir.path(), "meeting-1", "audio.wav", 3.25));
  const std::string text = *core::files::read_all(file());
  // Searched in the raw text: "mic" was planted before "b", so finding "b" first shows that nested
  // objects are sorted too.
  EXPECT_LT(text.find("\"b\""), text.find("\"mic\"")) << text;
  Json value = read();
  EXPECT_TRUE(value["retranscribed_at"].is_string());
  // This value changes with the time of the run, so its type is checked and it is removed before
  // the whole object is compared.
  value.erase("retranscribed_at");
  // Planted values win over the arguments: the duration stays 9, not 3.25. Only status is
  // overwritten, and audio_file and meeting_id are not added.
  EXPECT_EQ(value, Json::parse(R"({"created_at": "then", "devices": {"b": 1, "mic": "A"}, "duration_seconds": 9,
                                   "source": "import", "status": "completed", "transcript_file": "transcripts.json"})"));
}

TEST_F(RetranscriptionMetadata, BrokenJsonFailsAndStaysAnArrayIsWrittenBack) {
  std::ofstream(file()) << "{not json";
  EXPECT_FALSE(audio::import::write_retranscription_metadata(dir.path(), "meeting-1", "audio.wav", 1));
  EXPECT_EQ(*core::files::read_all(file()), "{not json");
  std::ofstream(file(), std::ios::trunc) << "[1,2]";
  ASSERT_TRUE(audio::import::write_retranscription_metadata(dir.path(), "meeting-1", "audio.wav", 1));
  // An array has no keys to update, so the call succeeds and the value stays as it was.
  EXPECT_EQ(read(), Json::parse("[1,2]"));
}

}  // namespace
