/*
 * Checks the JSON transcript file written into a folder, and the cutting of long speech segments
 * at quiet places. The file tests write into the folder given by root(), then read the text back,
 * so they can compare parsed values as well as the order of keys in the raw text. The splitting
 * tests need no files: loud() builds a segment of constant level in memory, and total() adds up
 * the pieces to show that no sample was lost or doubled by a cut.
 */
#include "audio/storage/transcript_file.h"

#include <gtest/gtest.h>

#include <numeric>

#include "storage_test_env.h"

namespace audio_test {
namespace {

using core::Json;
namespace common = audio::storage::common;

class TranscriptFileTest : public StorageTest {};

TEST_F(TranscriptFileTest, EmptyListWritesEmptyArray) {
  ASSERT_TRUE(common::write_transcripts_json(root(), {}).has_value());
  const Json file = Json::parse(read_file(root() / "transcripts.json"));
  EXPECT_EQ(file["segments"], Json::array());
  EXPECT_EQ(file["total_segments"], 0);
  EXPECT_EQ(file["version"], "1.0");
  EXPECT_TRUE(file["last_updated"].get<std::string>().ends_with("+00:00"));
  EXPECT_FALSE(fs::exists(root() / ".transcripts.json.tmp"));
}

TEST_F(TranscriptFileTest, PositionIsSequenceAndMissingTimesAreNull) {
  auto segments = common::create_transcript_segments({{"  first words \n", 1500, 4000}, {"second", 4000, 6250}});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_TRUE(segments[0].id.starts_with("transcript-"));
  EXPECT_EQ(segments[0].text, "first words");
  // Times go in as milliseconds and come out as seconds: (4000 - 1500) / 1000 = 2.5.
  EXPECT_EQ(segments[0].duration, 2.5);
  segments[1].audio_start_time.reset();
  // An id without a number related to the position shows that sequence_id is taken from the place
  // in the list, here 1, and not from the id.
  segments[1].id = "custom-7";
  ASSERT_TRUE(common::write_transcripts_json(root(), segments).has_value());
  const std::string text = read_file(root() / "transcripts.json");
  const Json file = Json::parse(text);
  EXPECT_EQ(file["segments"][1]["sequence_id"], 1);
  EXPECT_EQ(file["segments"][1]["audio_start_time"], nullptr);
  EXPECT_EQ(file["segments"][0]["audio_end_time"], 4.0);
  // A missing start time is written as null, but a segment without a speaker has no such key at
  // all.
  EXPECT_FALSE(file["segments"][0].contains("speaker"));
  EXPECT_LT(text.find("\"last_updated\""), text.find("\"segments\""));
  EXPECT_LT(text.find("\"segments\""), text.find("\"total_segments\""));
  EXPECT_LT(text.find("\"total_segments\""), text.find("\"version\""));
}

// The recording saver words its failures by step; the one writer must tell them apart.
TEST_F(TranscriptFileTest, FailuresNameTheStepAndLeaveNoTemporaryFile) {
  using Kind = audio::storage::TranscriptFileError::Kind;
  // The folder does not exist, so the failure comes at the write step, before there is anything to
  // move into place.
  auto missing = audio::storage::write_transcript_file(root() / "absent", Json::array(), "now");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::write);
  EXPECT_NE(missing.error().error, 0);

  // A directory that is not empty now holds the final name. The temporary file can still be
  // written, but it cannot be renamed over that directory, so the last step is the one that fails.
  fs::create_directories(root() / "transcripts.json" / "inside");
  auto blocked = audio::storage::write_transcript_file(root(), Json::array(), "now");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, Kind::replace);
  EXPECT_EQ(blocked.error().temp.parent_path(), root());
  EXPECT_FALSE(fs::exists(blocked.error().temp));
}

audio::SpeechSegment loud(std::size_t n) {
  audio::SpeechSegment s;
  s.samples.assign(n, 0.5f);
  s.start_timestamp_ms = 1000;
  // At 16 kHz one millisecond is 16 samples, so loud(1000) runs from 1000 ms to 1062.5 ms.
  s.end_timestamp_ms = 1000 + static_cast<double>(n) / 16.0;
  s.confidence = 0.8f;
  return s;
}

std::size_t total(const std::vector<audio::SpeechSegment>& pieces) {
  return std::accumulate(pieces.begin(), pieces.end(), std::size_t{0},
                         [](std::size_t sum, const auto& p) { return sum + p.samples.size(); });
}

TEST(SplitSegmentAtSilence, ShortSegmentIsUnchanged) {
  const auto s = loud(1000);
  const auto pieces = common::split_segment_at_silence(s, 400000);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].samples.size(), 1000u);
  EXPECT_EQ(pieces[0].end_timestamp_ms, s.end_timestamp_ms);
}

TEST(SplitSegmentAtSilence, CutsAtQuietWindowCentre) {
  auto s = loud(600000);
  // The silence covers 1,600 samples from 380,000, so its centre, and the expected cut, is at
  // 380,800. The second piece gets the other 219,200.
  std::fill(s.samples.begin() + 380000, s.samples.begin() + 381600, 0.0f);
  const auto pieces = common::split_segment_at_silence(s, 400000);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].samples.size(), 380800u);
  EXPECT_EQ(total(pieces), 600000u);
  EXPECT_DOUBLE_EQ(pieces[0].end_timestamp_ms, pieces[1].start_timestamp_ms);
  EXPECT_EQ(pieces[1].end_timestamp_ms, s.end_timestamp_ms);
  EXPECT_EQ(pieces[1].confidence, 0.8f);
}

TEST(SplitSegmentAtSilence, WithoutQuietWindowCutReachesEnd) {
  // One sample over the limit, fading: the quietest window is the last one, and 16,000 past it is the end.
  auto s = loud(400001);
  // The level falls from 0.5 to just above 0.3, so it stays well away from silence while later
  // windows are quieter than earlier ones.
  for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = 0.5f - 0.2f * static_cast<float>(i) / 400001.0f;
  const auto pieces = common::split_segment_at_silence(s, 400000);
  EXPECT_EQ(pieces.size(), 1u);
  EXPECT_EQ(total(pieces), 400001u);
}

TEST(SplitSegmentAtSilence, LoudSegmentPiecesCoverEverySample) {
  const auto pieces = common::split_segment_at_silence(loud(1000000), 400000);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(total(pieces), 1000000u);
  // A cut may land past the 400,000 limit, so a piece may reach 463,200 samples. The last piece is
  // left out of this bound.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_LE(pieces[i].samples.size(), 400000u + 63200u);
}

}  // namespace
}  // namespace audio_test
