/*
 * Feeds blocks of float samples to the system-audio writer, then reads audio_system.wav back as
 * bytes and checks its header, its samples and the writer's own counters. The track is a 44-byte
 * header followed by 16-bit samples at 16000 Hz, whatever the input rate. The first tests cover
 * resampling, clamping and the empty track; the later ones kill the writing process or run it on a
 * small disk that fills up, and are skipped if that disk cannot be mounted.
 */
#include "audio/storage/system_audio_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "fakes/small_disk.h"
#include "media_probe.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

// Takes the samples after the 44-byte header; an odd last byte is dropped. The file must hold at
// least 44 bytes, because the subtraction is unsigned and would wrap to a huge count, so tests
// that doubt the size check it first.
std::vector<std::int16_t> samples_of(const std::string& file) {
  std::vector<std::int16_t> out((file.size() - 44) / 2);
  std::memcpy(out.data(), file.data() + 44, out.size() * 2);
  return out;
}

// Reads a header field in the machine's own byte order, which matches WAV on little-endian
// machines. The offsets used are 4 (file size less 8), 24 (sample rate) and 40 (bytes of sample
// data).
std::uint32_t u32_at(const std::string& file, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

class SystemAudioWriterTest : public StorageTest {
 protected:
  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns one.
  audio::storage::SystemAudioWriter make(std::uint32_t rate) {
    auto writer = audio::storage::SystemAudioWriter::create(root(), rate);
    EXPECT_TRUE(writer.has_value());
    return std::move(*writer);
  }
  fs::path wav() const { return root() / "audio_system.wav"; }
};

// The step is 48000 / 16000 = 3, so output n is input 3n: 28800 inputs give 9600 outputs, the last
// from input 28797, and nothing is left to carry. Values are cut off, not rounded: 0.97 * 32767 =
// 31783.99 is stored as 31783.
TEST_F(SystemAudioWriterTest, EveryThirdSampleAt48kHz) {
  auto writer = make(48000);
  std::vector<float> block(28800);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 100) / 100.0f;
  ASSERT_TRUE(writer.write_chunk(block).has_value());
  EXPECT_EQ(writer.samples_written(), 9600u);
  EXPECT_EQ(writer.position(), 0.0);
  ASSERT_TRUE(writer.finalize().has_value());
  const auto file = read_file(wav());
  const auto pcm = samples_of(file);
  ASSERT_EQ(pcm.size(), 9600u);
  EXPECT_EQ(pcm[1], static_cast<std::int16_t>(block[3] * 32767.0f));
  EXPECT_EQ(pcm[9599], static_cast<std::int16_t>(block[28797] * 32767.0f));
  // 9600 samples of 2 bytes make 19200; the size at offset 4 adds the 36 header bytes that follow
  // it.
  EXPECT_EQ(u32_at(file, 40), 19200u);
  EXPECT_EQ(u32_at(file, 4), 36u + 19200u);
  EXPECT_EQ(u32_at(file, 24), 16000u);
}

// An output needs the input after its position as well, so a single sample yields none. The
// position stays at 0 instead of going to 0 - 1.
TEST_F(SystemAudioWriterTest, OneSampleBlockWritesNothing) {
  auto writer = make(48000);
  const float one[] = {0.5f};
  ASSERT_TRUE(writer.write_chunk(one).has_value());
  EXPECT_EQ(writer.samples_written(), 0u);
  EXPECT_EQ(writer.position(), 0.0);
}

TEST_F(SystemAudioWriterTest, FractionalPositionsCarryAcrossBlocksAt44k) {
  auto writer = make(44100);
  std::vector<float> block(99, 0.25f);
  ASSERT_TRUE(writer.write_chunk(block).has_value());
  // Positions 0, 2.75625, ... while floor + 1 < 99: 36 outputs; the next, 99.225, carries on as 0.225.
  EXPECT_EQ(writer.samples_written(), 36u);
  EXPECT_NEAR(writer.position(), 36 * 2.75625 - 99, 1e-9);
}

TEST_F(SystemAudioWriterTest, ClampsOutOfRangeInput) {
  auto writer = make(16000);
  // At 16000 Hz the step is 1, and the last input serves only as the right-hand neighbour: three
  // inputs give two outputs. Both ends clamp to a magnitude of 32767, so -32768 is not reached.
  const float loud[] = {1.5f, -1.5f, 0.0f};
  ASSERT_TRUE(writer.write_chunk(loud).has_value());
  ASSERT_TRUE(writer.finalize().has_value());
  const auto pcm = samples_of(read_file(wav()));
  ASSERT_EQ(pcm.size(), 2u);
  EXPECT_EQ(pcm[0], 32767);
  EXPECT_EQ(pcm[1], -32767);
}

TEST_F(SystemAudioWriterTest, EmptyTrackHasSizesOfEmptyData) {
  auto writer = make(48000);
  ASSERT_TRUE(writer.finalize().has_value());
  const auto file = read_file(wav());
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(file, 4), 36u);
  EXPECT_EQ(u32_at(file, 40), 0u);
}

// A process killed at any moment, in the middle of a block or between two, leaves a track whose header
// describes at least every block handed over before the kill, which players read as it is.
TEST_F(SystemAudioWriterTest, AKillAtAnyMomentLeavesATrackThatPlays) {
  // The fixed seed repeats the same delays and block sizes on each run; where the kill lands still
  // depends on scheduling.
  std::mt19937 random(61);
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  std::uniform_int_distribution<std::size_t> block_size(1, 30'000);
  for (int kill = 0; kill < 24; ++kill) {
    const int delay = kill == 0 ? 0 : delay_us(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    // Without this, the track of the previous round could pass for one made by this child.
    fs::remove(wav());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::vector<std::vector<float>> blocks;
    // Built before the fork, so that the child spends its time writing and the generator advances
    // in the parent, giving each round new sizes.
    for (int i = 0; i < 400; ++i) blocks.emplace_back(block_size(random), 0.3f);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      auto writer = audio::storage::SystemAudioWriter::create(root(), kill % 2 ? 48000 : 44100);
      // The child leaves by _exit, which skips the test framework's and the parent's exit handlers
      // in the copied process. After its last block it pauses, so the kill always comes without a
      // finalize.
      if (!writer) ::_exit(2);
      for (const auto& block : blocks) {
        if (!writer->write_chunk(block)) ::_exit(3);
        const std::uint64_t handed = writer->samples_written();
        // Reports the count only after write_chunk returned. What is in the pipe outlives the
        // child, and a write this small is not split. At most 400 * 8 = 3200 bytes gather before
        // the parent reads.
        if (::write(report[1], &handed, sizeof handed) != sizeof handed) ::_exit(4);
      }
      ::pause();
    }
    ::close(report[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // With both write ends closed, the loop ends at end of file and keeps the last count, or 0 if
    // the child never reported.
    std::uint64_t handed = 0, value = 0;
    while (::read(report[0], &value, sizeof value) == sizeof value) handed = value;
    ::close(report[0]);
    if (!fs::exists(wav())) {
      EXPECT_EQ(handed, 0u);
      continue;
    }
    const auto file = read_file(wav());
    ASSERT_GE(file.size(), 44u) << "the header is written with the file";
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    const std::uint64_t described = u32_at(file, 40) / 2;
    // Not an equality: the kill may fall after a block reached the file but before its count was
    // reported.
    EXPECT_GE(described, handed);
    EXPECT_LE(described, (file.size() - 44) / 2) << "the header promises nothing that is not there";
    if (described > 0 && kill % 3 == 0) {
      EXPECT_NEAR(probe(wav()).duration, described / 16000.0, 1e-3);
    }
  }
}

// A disk full from the track's first byte, space that returns, and a disk full again at the end: the file
// keeps time with the recording (silence where the disk refused the middle, the end cut off), its header
// describes it, and the seconds lost reach the alarm once the track ends.
TEST_F(SystemAudioWriterTest, ADiskFullInTheMiddleIsSilenceAndAtTheEndIsCutOff) {
  // Five seconds of track take 44 + 5 * 32000 = 160044 bytes and fit into 256 KiB, so blocks are
  // refused only while fill() holds the room.
  fakes::SmallDisk disk(root() / "disk", 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  auto alarm = std::make_shared<audio::storage::WriteAlarm>();
  std::vector<std::string> alarms;
  alarm->set_handler([&](const std::string& message) { alarms.push_back(message); });
  disk.fill();
  auto writer = audio::storage::SystemAudioWriter::create(disk.path(), 48000, alarm);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  const fs::path file_path = disk.path() / "audio_system.wav";
  const std::vector<float> second(48000, 0.25f);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(writer->write_chunk(second).has_value());
  EXPECT_EQ(fs::file_size(file_path), 0u);
  // Two refused blocks, one message: the alarm is raised when writing starts to fail, not for each
  // block.
  EXPECT_EQ(alarms, std::vector<std::string>{"Could not save the system-audio track: No space left on device. The "
                                             "recording goes on; free some disk space to keep the rest."});

  disk.unfill();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer->write_chunk(second).has_value());
  // The count includes the refused blocks, so it stands at 5 * 16000 = 80000 here, silence
  // included.
  const std::uint64_t made = writer->samples_written();
  disk.fill();
  EXPECT_FALSE(writer->write_chunk(second).has_value());
  EXPECT_EQ(alarms.size(), 2u) << "full again after writing worked is told again";
  EXPECT_TRUE(alarm->losses().empty()) << "the seconds lost are known when the track ends";
  // Succeeds on the full disk, and only now are the lost seconds entered in the alarm.
  ASSERT_TRUE(writer->finalize().has_value());

  const auto file = read_file(file_path);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(file, 4), file.size() - 8);
  EXPECT_EQ(u32_at(file, 40), file.size() - 44);
  const auto pcm = samples_of(file);
  // The first two seconds are silence: every block reaches the disk before the next one comes.
  const auto sound = std::find(pcm.begin(), pcm.end(), static_cast<std::int16_t>(0.25f * 32767.0f));
  const auto silent = static_cast<std::size_t>(sound - pcm.begin());
  EXPECT_EQ(silent, 2u * 16000);
  EXPECT_TRUE(std::all_of(pcm.begin(), sound, [](std::int16_t v) { return v == 0; }));
  // Then the sound up to where the disk filled again: all that was made by then, and what of the next block
  // fitted into the file's last page.
  EXPECT_TRUE(
      std::all_of(sound, pcm.end(), [](std::int16_t v) { return v == static_cast<std::int16_t>(0.25f * 32767.0f); }));
  EXPECT_GE(pcm.size(), made);
  // 2048 samples are 4096 bytes, one page.
  EXPECT_LE(pcm.size(), made + 2048);
  // Samples cut off at the end plus the silent ones. If the file stops at 80000 samples, that is
  // (96000 - 80000 + 32000) / 16000 = 3.0 s.
  const double lost = static_cast<double>(writer->samples_written() - pcm.size() + silent) / 16000;
  EXPECT_EQ(alarm->losses(),
            std::vector<std::string>{fmt::format(
                "{:.1f} s of the system-audio track could not be written (silent or cut off there)", lost)});
}

// On a disk that runs short the track stops taking room while the next checkpoint of the mix would no longer
// fit, says so once, and goes on in time (silent meanwhile) when room comes back.
class TrackYields : public SystemAudioWriterTest, public ::testing::WithParamInterface<std::uint64_t> {};

// The parameter is the free room, in bytes, beyond what a checkpoint needs. The track may use
// about that much and must then stop.
TEST_P(TrackYields, LeavingTheMixItsCheckpointRoom) {
  using audio::storage::FolderRoom;
  fakes::SmallDisk disk(root() / "disk", 8u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  disk.fill(FolderRoom::kCheckpointRoom + GetParam());
  const std::uint64_t free_at_start = disk.available();
  auto alarm = std::make_shared<audio::storage::WriteAlarm>();
  std::vector<std::string> alarms;
  alarm->set_handler([&](const std::string& message) { alarms.push_back(message); });
  auto writer =
      audio::storage::SystemAudioWriter::create(disk.path(), 48000, alarm, std::make_shared<FolderRoom>(disk.path()));
  ASSERT_TRUE(writer.has_value()) << writer.error();
  const std::vector<float> block(28800, 0.25f);
  // Each block is 0.6 s, or 19200 bytes of track. A hundred of them need 1920000 bytes, more than
  // the largest parameter (921600), so every case reaches the limit.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer->write_chunk(block).has_value()) << "yielding is no failure";
  EXPECT_GE(disk.available() + 8192, FolderRoom::kCheckpointRoom);
  const fs::path track = disk.path() / "audio_system.wav";
  // Taken while the track is yielding; it marks where sound turns to silence in the checks below.
  const std::uint64_t held = fs::file_size(track);
  EXPECT_NEAR(static_cast<double>(held), static_cast<double>(free_at_start - FolderRoom::kCheckpointRoom), 16384.0);
  EXPECT_EQ(alarms, std::vector<std::string>{"Could not save the system-audio track: The disk is nearly full; what "
                                             "room is left is kept for the recording's audio. The recording goes "
                                             "on; free some disk space to keep the rest."});

  disk.unfill();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->write_chunk(block).has_value());
  ASSERT_TRUE(writer->finalize().has_value());
  EXPECT_EQ(alarms.size(), 1u);
  const auto file = read_file(track);
  EXPECT_EQ(u32_at(file, 40), file.size() - 44);
  // 110 blocks of 0.6 s make 66 s, the yielded ones included.
  EXPECT_NEAR(probe(track).duration, 66.0, 0.01) << "the track keeps time with the recording";
  const auto pcm = samples_of(file);
  const std::size_t kept = (held - 44) / 2;
  EXPECT_EQ(pcm[kept - 1], static_cast<std::int16_t>(0.25f * 32767.0f));
  // Looks one sample further on, because if the held bytes ended in mid-sample, the one at kept
  // would be part sound, part silence.
  EXPECT_EQ(pcm[kept + 1], 0) << "silent while it yielded";
  EXPECT_EQ(pcm.back(), static_cast<std::int16_t>(0.25f * 32767.0f));
  ASSERT_EQ(alarm->losses().size(), 1u);
  EXPECT_TRUE(
      alarm->losses()[0].ends_with(" s of the system-audio track could not be written (silent or cut off there)"));
}

// The shift turns bytes back into KiB for the test name: 65536 becomes "64kBeyondTheCheckpoint".
INSTANTIATE_TEST_SUITE_P(Room, TrackYields, ::testing::Values(64u << 10, 300u << 10, 900u << 10),
                         [](const auto& info) { return std::to_string(info.param >> 10) + "kBeyondTheCheckpoint"; });

}  // namespace
}  // namespace audio_test
