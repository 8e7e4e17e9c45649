/*
 * Checks that a recording's checkpoints, and the pending audio after the last of them, are joined
 * into "audio.mp4". The tests fill a ".checkpoints" folder with encoded tones, empty files, broken
 * files or the output of a killed writer process, call recovery and then measure the result with
 * FFmpeg's tools. Recovery leaves the checkpoints in place, so it can run again until
 * cleanup_checkpoints() removes them. An outcome such as "none" or "failed" arrives as a status
 * inside a value, not as an error.
 */
#include "audio/storage/checkpoint_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "audio/storage/encode.h"
#include "audio/storage/incremental_saver.h"
#include "audio/storage/pending_mix.h"
#include "audio/storage/wav_file.h"
#include "media_probe.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

namespace rec = audio::storage::recovery;
using core::Json;

// Gives each test a meeting folder with an empty ".checkpoints" inside the root of StorageTest.
class CheckpointRecoveryTest : public StorageTest {
 protected:
  // The base class goes first, because root() is used right after it.
  void SetUp() override {
    StorageTest::SetUp();
    folder_ = root() / "Weekly 'sync'_2025-03-07_14-05";  // a quote in the path must survive the concat list
    checkpoints_ = folder_ / ".checkpoints";
    fs::create_directories(checkpoints_);
  }
  // Encodes a mono tone at 48 kHz; an amplitude of 0 gives silence of the same length. It returns
  // void because ASSERT_TRUE needs that, and a failed assertion leaves this helper but not the
  // test that called it.
  void encode(const fs::path& file, double seconds, float amplitude = 0.2f) {
    std::vector<float> tone(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = amplitude * std::sin(static_cast<float>(i) * 0.05f);
    // The encoder takes raw bytes; the view points into `tone`, which outlives the call.
    const std::string_view bytes(reinterpret_cast<const char*>(tone.data()), tone.size() * sizeof(float));
    auto encoded = audio::storage::encode::encode_single_audio(bytes, 48000, 1, file);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
  }
  fs::path folder_;
  fs::path checkpoints_;
};

// The checkpoints are made at 48 kHz and recovery is told 16000: the length must still be 3 x 30 =
// 90 s, not three times that or a third of it.
TEST_F(CheckpointRecoveryTest, ThreeCheckpointsGiveNinetySecondsWhateverTheRate) {
  // Encoding runs in parallel to save time. Each thread writes a file of its own, and all are
  // joined before the folder is read.
  std::vector<std::thread> encoders;
  for (int i = 0; i < 3; ++i)
    encoders.emplace_back(
        [this, i] { encode(checkpoints_ / audio::storage::IncrementalAudioSaver::checkpoint_name(i), 30.0); });
  for (auto& encoder : encoders) encoder.join();
  // Recovery has to replace this file; if it stayed, the duration check below would fail.
  write_file(folder_ / "audio.mp4", "an older, broken file");
  // As an earlier version left them: open to others. What recovery writes in place becomes private.
  write_file(folder_ / "audio_system.wav", std::string(44, '\0'));
  // The modes are set after the files are written, so that the umask has no say in them.
  for (const auto& [path, mode] :
       {std::pair{folder_, 0755}, {folder_ / "audio.mp4", 0644}, {folder_ / "audio_system.wav", 0644}})
    fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
  EXPECT_EQ(rec::has_audio_checkpoints(folder_), true);
  auto status = rec::recover_audio_from_checkpoints(folder_, 16000);
  ASSERT_TRUE(status.has_value()) << status.error();
  // The folder ends at 0700 and both files at 0600, although they began at 0755 and 0644.
  for (const auto& [path, mode] : {std::pair{folder_, fs::perms::owner_all},
                                   {folder_ / "audio.mp4", fs::perms::owner_read | fs::perms::owner_write},
                                   {folder_ / "audio_system.wav", fs::perms::owner_read | fs::perms::owner_write}})
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, mode) << path;
  EXPECT_EQ(rec::to_json(*status), (Json{{"status", "success"},
                                         {"chunk_count", 3},
                                         {"estimated_duration_seconds", 90.0},
                                         {"audio_file_path", (folder_ / "audio.mp4").string()},
                                         {"message", "Successfully recovered 3 audio chunks"}}));
  EXPECT_NEAR(probe(folder_ / "audio.mp4").duration, 90.0, 0.5);
  // The list written for FFmpeg's concat must not stay among the checkpoints.
  EXPECT_FALSE(fs::exists(checkpoints_ / "concat_list.txt"));
  EXPECT_EQ(rec::has_audio_checkpoints(folder_), true);  // kept until cleaned up
  ASSERT_TRUE(rec::cleanup_checkpoints(folder_).has_value());
  EXPECT_FALSE(fs::exists(checkpoints_));
  // A missing folder answers false, not an error.
  EXPECT_EQ(rec::has_audio_checkpoints(folder_), false);
}

// Names are padded to three digits, so from 1000 on the order of names is no longer the order of
// numbers: "audio_chunk_1000.mp4" sorts between 100 and 101. The files can be empty because
// listing is judged by names alone here, and the concat list must not be counted.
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
  // Decoded to mono 32-bit floats on standard output, so 4000 samples are half a second. A last
  // window that is not full is dropped.
  const auto pcm =
      run_tool({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "f32le", "-ac", "1", "-ar", "8000", "pipe:1"});
  // The division drops a float cut short at the end; the bytes are copied because text storage
  // need not be read as floats in place.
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
  // Two files are encoded and then copied 1200 times, which spares 1200 runs of the encoder.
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
  // Within a tenth, 12 s of 120, since 1200 short pieces can each add some padding.
  EXPECT_NEAR(total, 1200 * 0.1, 1200 * 0.1 * 0.1);

  const auto rms = window_rms(folder_ / "audio.mp4");  // every frame of each checkpoint, priming included
  // Scaled to the length really decoded, because padding shifts the change from sound to silence.
  // With 240 windows it lies at 240 * 1000 / 1200 = 200.
  const std::size_t boundary = rms.size() * 1000 / 1200;
  // Makes sure that the loop over the silent part has windows to look at, and that size() - 1
  // below cannot wrap.
  ASSERT_GT(rms.size(), boundary + 4);
  // A tone of amplitude 0.2 has an RMS of about 0.14, well above 0.05. Windows boundary - 2 to
  // boundary + 1 are checked by neither loop, as sound and silence may mix there.
  for (std::size_t w = 0; w + 2 < boundary; ++w) ASSERT_GT(rms[w], 0.05) << "window " << w;
  for (std::size_t w = boundary + 2; w < rms.size() - 1; ++w) ASSERT_LT(rms[w], 0.01) << "window " << w;
}

// A state of the folder in which nothing can be recovered, and the message that must say so.
struct NoneCase {
  std::string name;
  std::vector<std::string> entries;  // inside .checkpoints; empty and no folder when `no_folder`
  bool no_folder;
  std::string message;
};
class RecoveryFindsNothing : public CheckpointRecoveryTest, public ::testing::WithParamInterface<NoneCase> {};

// Nothing to recover is a normal answer: status "none" with a null path. The folder is left as it
// was, and cleaning up succeeds even where no ".checkpoints" exists.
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

// Files that come close to a checkpoint's name must not count: an extension in capitals, a name
// without a dot, an unfinished ".part". The pending file holds the single byte "x", less than a
// WAV header, so it has no sample.
INSTANTIATE_TEST_SUITE_P(Outcomes, RecoveryFindsNothing,
                         ::testing::Values(NoneCase{"no_folder", {}, true, "No audio checkpoints found"},
                                           NoneCase{"empty_folder", {}, false, "No audio checkpoint files found"},
                                           NoneCase{
                                               "only_other_files",
                                               {"concat_list.txt", "AUDIO.MP4", "mp4", ".audio_chunk_000.mp4.part"},
                                               false,
                                               "No audio checkpoint files found"},
                                           NoneCase{"pending_audio_without_a_sample",
                                                    {"audio_chunk_000.pending.wav"},
                                                    false,
                                                    "No audio checkpoint files found"}),
                         [](const auto& info) { return info.param.name; });

// FFmpeg's own text reaches the caller through the message, and the checkpoint stays on disk after
// the failure.
TEST_F(CheckpointRecoveryTest, BrokenCheckpointAnswersFailedWithFfmpegText) {
  write_file(checkpoints_ / "audio_chunk_000.mp4", "not an mp4 file");
  auto status = rec::recover_audio_from_checkpoints(folder_, 48000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, "failed");
  EXPECT_EQ(status->chunk_count, 1u);
  EXPECT_TRUE(status->message.starts_with("FFmpeg failed: ")) << status->message;
  EXPECT_TRUE(fs::exists(checkpoints_ / "audio_chunk_000.mp4"));
}

// ---- a recording's writers killed at any moment ----

// Runs the crash writer on `folder` and kills it (SIGKILL) after `delay`; answers the blocks it had reported
// as taken by both tracks.
int kill_writer_after(const fs::path& folder, std::chrono::milliseconds delay, int blocks) {
  // Answers -1 when the pipe cannot be made, which the caller's ASSERT_GE reports. Otherwise the
  // child's standard output goes into the pipe, and its last line is the number of blocks taken.
  int out[2];
  if (::pipe(out) != 0) return -1;
  const std::string blocks_text = std::to_string(blocks);
  // The child does nothing but redirect its output and exec. If exec fails it leaves by _exit, so
  // the test program's exit handlers do not run a second time in it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(PVLN_CRASH_WRITER, PVLN_CRASH_WRITER, folder.c_str(), blocks_text.c_str(), "3", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The delay counts from the fork, so it includes the program's start. A writer that finishes
  // sooner stays a zombie until waitpid, so its process id still belongs to it when the signal is
  // sent.
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Read after the child's death: the pipe keeps what was written before the kill. The loop ends
  // because the parent has closed its own writing end; otherwise read() would wait forever.
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  // The search starts before the final newline and finds the one ahead of the last line. For
  // "1\n2\n3\n" it starts at index 4, finds index 3, and atoi reads "3". A single line has no
  // earlier newline and is read from its start.
  const auto last = said.find_last_of('\n', said.empty() ? 0 : said.size() - 2);
  return said.empty() ? 0 : std::atoi(said.c_str() + (last == std::string::npos ? 0 : last + 1));
}

// Kills land between blocks, inside a checkpoint's encoding and between a checkpoint and the pending file
// after it: recovery gives back both tracks with every block handed over before the kill, and the
// system-audio track plays even before recovery mends its last block.
TEST_F(CheckpointRecoveryTest, AKillAtAnyMomentLosesNoBlockEitherTrackTook) {
  constexpr int kBlocks = 70;  // 42 s: a checkpoint and the pending audio after it
  constexpr double kBlock = 0.6;
  // The seed is fixed, so the five random delays are the same from run to run. The two given ones
  // add a very early and a late kill.
  std::mt19937 random(61);
  std::uniform_int_distribution<int> when(0, 1200);
  std::vector<int> delays = {40, 3000};
  while (delays.size() < 7) delays.push_back(when(random));
  for (std::size_t run = 0; run < delays.size(); ++run) {
    const fs::path folder = root() / ("run " + std::to_string(run));
    const int taken = kill_writer_after(folder, std::chrono::milliseconds(delays[run]), kBlocks);
    SCOPED_TRACE("killed after " + std::to_string(delays[run]) + " ms, " + std::to_string(taken) + " blocks taken");
    ASSERT_GE(taken, 0);
    const fs::path track = folder / "audio_system.wav";
    if (taken > 0) {
      // Read before recovery runs, because recovery may write to this file and would hide a header
      // that lagged behind.
      const std::string wav = read_file(track);
      ASSERT_GE(wav.size(), 44u);
      std::uint32_t described = 0;
      // Byte 40 of the 44-byte header holds the length of the data. At 32000 bytes a second, 10
      // blocks taken need at least 10 * 0.6 * 32000 = 192000.
      std::memcpy(&described, wav.data() + 40, 4);
      EXPECT_GE(described / 32000.0, taken * kBlock - 1e-6) << "the header is true before any repair";
      EXPECT_NEAR(probe(track).duration, described / 32000.0, 1e-3);
    }
    const auto has = rec::has_audio_checkpoints(folder);
    ASSERT_TRUE(has.has_value());
    // Having nothing to recover is acceptable only if the writer had not reported a block yet.
    if (!*has) {
      EXPECT_EQ(taken, 0);
      continue;
    }
    auto status = rec::recover_audio_from_checkpoints(folder, 48000);
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(status->status, "success") << status->message;
    // One block more than reported is allowed, since the kill can fall between storing a block and
    // reporting it. With 50 taken, the length lies between 30.0 and 30.6 s, give or take the
    // tolerance.
    const double mix = probe(folder / "audio.mp4").duration;
    EXPECT_GE(mix, taken * kBlock - 0.05);
    EXPECT_LE(mix, (taken + 1) * kBlock + 0.1);
    const double system = probe(track).duration;
    EXPECT_GE(system, taken * kBlock - 1e-3);
    EXPECT_LE(system, (taken + 1) * kBlock + 1e-3);
    // All blocks were taken, so the two tracks must be equally long.
    if (taken == kBlocks) {
      EXPECT_NEAR(mix, system, 0.1);
    }
  }
}

// The pending audio as a kill can leave it: cut at any byte, behind a true, a stale or a zeroed header, or
// already written as its checkpoint. It is recovered after the checkpoints up to its last whole sample, and
// never twice.
struct PendingState {
  const char* name;
  std::uint32_t number;  // the checkpoint the pending file was to become
  bool header_is_zeros;
  bool header_is_stale;  // a block behind the data
};
class PendingAudio : public CheckpointRecoveryTest, public ::testing::WithParamInterface<PendingState> {};

// The loop builds the folder anew for each cut, as recovery changes it. The two 5 s checkpoints
// are encoded once and copied in.
TEST_P(PendingAudio, IsRecoveredUpToItsLastWholeSampleAfterTheCheckpoints) {
  namespace wav = audio::storage::wav;
  const fs::path made = root() / "made";
  fs::create_directories(made);
  encode(made / "audio_chunk_000.mp4", 5.0);
  encode(made / "audio_chunk_001.mp4", 5.0);
  constexpr std::size_t kPending = 48000 * 2;
  std::string data;
  for (std::size_t i = 0; i < kPending; ++i) {
    // Samples go in low byte first, as WAV wants them. The cast to unsigned keeps the shift from
    // carrying the sign along.
    const auto v = static_cast<std::uint16_t>(wav::to_pcm(0.3f * std::sin(0.01f * static_cast<float>(i))));
    data.push_back(static_cast<char>(v & 0xFF));
    data.push_back(static_cast<char>(v >> 8));
  }
  // Chosen cuts: inside the header, half a sample after it, exactly one sample, one block of 28800
  // samples (0.6 s), and nothing cut off. Three random ones join them; the set drops duplicates,
  // so the loop draws until it holds eight.
  std::set<std::size_t> cuts = {20, 45, 46, 44 + 2 * 28800, 44 + data.size()};
  std::mt19937 random(61);
  std::uniform_int_distribution<std::size_t> anywhere(44, 44 + data.size());
  while (cuts.size() < 8) cuts.insert(anywhere(random));
  const auto& state = GetParam();
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    fs::remove_all(folder_);
    fs::create_directories(checkpoints_);
    for (const char* name : {"audio_chunk_000.mp4", "audio_chunk_001.mp4"})
      fs::copy_file(made / name, checkpoints_ / name);
    // A cut inside the header would wrap below zero without the test. Byte 45 gives (45 - 44) / 2
    // = 0 samples, byte 46 gives 1.
    const std::uint64_t samples = cut < 44 ? 0 : (cut - 44) / 2;
    std::string head;
    if (state.header_is_zeros)
      head.assign(44, '\0');
    else {
      // The stale header describes one block less than the data: 96000 samples are announced as
      // 67200. With 28800 samples or fewer it stays true.
      const auto h = wav::header(48000, state.header_is_stale && samples > 28800 ? samples - 28800 : samples);
      head.assign(reinterpret_cast<const char*>(h.data()), h.size());
    }
    write_file(checkpoints_ / audio::storage::PendingMix::file_name(state.number), (head + data).substr(0, cut));

    // Checkpoint 1 already exists, so a pending file numbered 1 would add its sound twice; number
    // 2 follows the two checkpoints and counts if it has a sample.
    const bool counted = state.number == 2 && samples > 0;
    EXPECT_EQ(rec::has_audio_checkpoints(folder_).value_or(false), true);
    auto status = rec::recover_audio_from_checkpoints(folder_, 48000);
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(status->status, "success") << status->message;
    EXPECT_EQ(status->chunk_count, counted ? 3u : 2u);
    // The uncut file adds 96000 / 48000 = 2 s, which makes 12 s.
    EXPECT_NEAR(probe(folder_ / "audio.mp4").duration, 10.0 + (counted ? samples / 48000.0 : 0.0), 0.06);
    // The pending file is gone in all cases, also when it added nothing.
    EXPECT_FALSE(fs::exists(checkpoints_ / audio::storage::PendingMix::file_name(state.number)));
    // The set is sorted, so this is the uncut file; one repetition per state is enough.
    if (cut == *cuts.rbegin()) {
      // Recovery can be repeated: the pending audio is a checkpoint now and is not added again.
      auto again = rec::recover_audio_from_checkpoints(folder_, 48000);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->chunk_count, status->chunk_count);
      EXPECT_NEAR(probe(folder_ / "audio.mp4").duration, 10.0 + (counted ? samples / 48000.0 : 0.0), 0.06);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(States, PendingAudio,
                         ::testing::Values(PendingState{"TrueHeader", 2, false, false},
                                           PendingState{"HeaderABlockBehind", 2, false, true},
                                           PendingState{"HeaderOfZeros", 2, true, false},
                                           PendingState{"CheckpointAlreadyWritten", 1, false, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace audio_test
