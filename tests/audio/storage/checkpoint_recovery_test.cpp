#include "audio/storage/checkpoint_recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "audio/storage/encode.h"
#include "audio/storage/incremental_saver.h"
#include "media_probe.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

namespace rec = audio::storage::recovery;
using core::Json;

class CheckpointRecoveryTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    folder_ = root() / "Weekly 'sync'_2025-03-07_14-05";  // a quote in the path must survive the concat list
    checkpoints_ = folder_ / ".checkpoints";
    fs::create_directories(checkpoints_);
  }
  void encode(const fs::path& file, double seconds, float amplitude = 0.2f) {
    std::vector<float> tone(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = amplitude * std::sin(static_cast<float>(i) * 0.05f);
    const std::string_view bytes(reinterpret_cast<const char*>(tone.data()), tone.size() * sizeof(float));
    auto encoded = audio::storage::encode::encode_single_audio(bytes, 48000, 1, file);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
  }
  fs::path folder_;
  fs::path checkpoints_;
};

TEST_F(CheckpointRecoveryTest, ThreeCheckpointsGiveNinetySecondsWhateverTheRate) {
  std::vector<std::thread> encoders;
  for (int i = 0; i < 3; ++i)
    encoders.emplace_back(
        [this, i] { encode(checkpoints_ / audio::storage::IncrementalAudioSaver::checkpoint_name(i), 30.0); });
  for (auto& encoder : encoders) encoder.join();
  write_file(folder_ / "audio.mp4", "an older, broken file");
  EXPECT_EQ(rec::has_audio_checkpoints(folder_), true);
  auto status = rec::recover_audio_from_checkpoints(folder_, 16000);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(rec::to_json(*status), (Json{{"status", "success"},
                                         {"chunk_count", 3},
                                         {"estimated_duration_seconds", 90.0},
                                         {"audio_file_path", (folder_ / "audio.mp4").string()},
                                         {"message", "Successfully recovered 3 audio chunks"}}));
  EXPECT_NEAR(probe(folder_ / "audio.mp4").duration, 90.0, 0.5);
  EXPECT_FALSE(fs::exists(checkpoints_ / "concat_list.txt"));
  EXPECT_EQ(rec::has_audio_checkpoints(folder_), true);  // kept until cleaned up
  ASSERT_TRUE(rec::cleanup_checkpoints(folder_).has_value());
  EXPECT_FALSE(fs::exists(checkpoints_));
  EXPECT_EQ(rec::has_audio_checkpoints(folder_), false);
}

TEST_F(CheckpointRecoveryTest, ThousandsOfCheckpointsKeepNumericOrder) {
  for (int i = 0; i < 1200; ++i)
    write_file(checkpoints_ / audio::storage::IncrementalAudioSaver::checkpoint_name(i), "");
  write_file(checkpoints_ / "concat_list.txt", "");
  auto files = rec::list_checkpoint_files(checkpoints_);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1200u);
  for (int i = 0; i < 1200; ++i)
    ASSERT_EQ((*files)[i].filename(), audio::storage::IncrementalAudioSaver::checkpoint_name(i)) << i;
  EXPECT_EQ(audio::storage::IncrementalAudioSaver::checkpoint_name(1000), "audio_chunk_1000.mp4");
}

// Loudness of the decoded audio in half-second windows, at 8 kHz.
std::vector<double> window_rms(const fs::path& file) {
  const auto pcm =
      run_tool({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "f32le", "-ac", "1", "-ar", "8000", "pipe:1"});
  std::vector<float> samples(pcm.size() / sizeof(float));
  std::memcpy(samples.data(), pcm.data(), samples.size() * sizeof(float));
  std::vector<double> out;
  for (std::size_t at = 0; at + 4000 <= samples.size(); at += 4000) {
    double sum = 0;
    for (std::size_t i = at; i < at + 4000; ++i) sum += samples[i] * samples[i];
    out.push_back(std::sqrt(sum / 4000));
  }
  return out;
}

TEST_F(CheckpointRecoveryTest, ThousandsOfCheckpointsJoinInNumericOrder) {
  // Checkpoints 0-999 sound, 1000-1199 are silent: joined in name order the silence would sit after
  // checkpoint 100 instead of at the end.
  const fs::path loud = root() / "loud.mp4";
  const fs::path quiet = root() / "quiet.mp4";
  encode(loud, 0.1);
  encode(quiet, 0.1, 0.0f);
  for (int i = 0; i < 1200; ++i)
    fs::copy_file(i < 1000 ? loud : quiet, checkpoints_ / audio::storage::IncrementalAudioSaver::checkpoint_name(i));
  auto status = rec::recover_audio_from_checkpoints(folder_, 48000);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->status, "success") << status->message;
  EXPECT_EQ(status->chunk_count, 1200u);
  const double total = probe(folder_ / "audio.mp4").duration;
  EXPECT_NEAR(total, 1200 * 0.1, 1200 * 0.1 * 0.1);

  const auto rms = window_rms(folder_ / "audio.mp4");  // every frame of each checkpoint, priming included
  const std::size_t boundary = rms.size() * 1000 / 1200;
  ASSERT_GT(rms.size(), boundary + 4);
  for (std::size_t w = 0; w + 2 < boundary; ++w) ASSERT_GT(rms[w], 0.05) << "window " << w;
  for (std::size_t w = boundary + 2; w < rms.size() - 1; ++w) ASSERT_LT(rms[w], 0.01) << "window " << w;
}

struct NoneCase {
  std::string name;
  std::vector<std::string> entries;  // inside .checkpoints; empty and no folder when `no_folder`
  bool no_folder;
  std::string message;
};
class RecoveryFindsNothing : public CheckpointRecoveryTest, public ::testing::WithParamInterface<NoneCase> {};

TEST_P(RecoveryFindsNothing, AnswersNoneAndLeavesFolder) {
  if (GetParam().no_folder) fs::remove_all(checkpoints_);
  for (const auto& entry : GetParam().entries) write_file(checkpoints_ / entry, "x");
  EXPECT_EQ(rec::has_audio_checkpoints(folder_), false);
  auto status = rec::recover_audio_from_checkpoints(folder_, 48000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(rec::to_json(*status), (Json{{"status", "none"},
                                         {"chunk_count", 0},
                                         {"estimated_duration_seconds", 0.0},
                                         {"audio_file_path", nullptr},
                                         {"message", GetParam().message}}));
  EXPECT_EQ(fs::exists(checkpoints_), !GetParam().no_folder);
  EXPECT_TRUE(rec::cleanup_checkpoints(folder_).has_value());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RecoveryFindsNothing,
                         ::testing::Values(NoneCase{"no_folder", {}, true, "No audio checkpoints found"},
                                           NoneCase{"empty_folder", {}, false, "No audio checkpoint files found"},
                                           NoneCase{
                                               "only_other_files",
                                               {"concat_list.txt", "AUDIO.MP4", "mp4", ".audio_chunk_000.mp4.part"},
                                               false,
                                               "No audio checkpoint files found"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CheckpointRecoveryTest, BrokenCheckpointAnswersFailedWithFfmpegText) {
  write_file(checkpoints_ / "audio_chunk_000.mp4", "not an mp4 file");
  auto status = rec::recover_audio_from_checkpoints(folder_, 48000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, "failed");
  EXPECT_EQ(status->chunk_count, 1u);
  EXPECT_TRUE(status->message.starts_with("FFmpeg failed: ")) << status->message;
  EXPECT_TRUE(fs::exists(checkpoints_ / "audio_chunk_000.mp4"));
}

}  // namespace
}  // namespace audio_test
