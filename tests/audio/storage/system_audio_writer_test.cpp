#include "audio/storage/system_audio_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fakes/small_disk.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

std::vector<std::int16_t> samples_of(const std::string& file) {
  std::vector<std::int16_t> out((file.size() - 44) / 2);
  std::memcpy(out.data(), file.data() + 44, out.size() * 2);
  return out;
}

std::uint32_t u32_at(const std::string& file, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

class SystemAudioWriterTest : public StorageTest {
 protected:
  audio::storage::SystemAudioWriter make(std::uint32_t rate) {
    auto writer = audio::storage::SystemAudioWriter::create(root(), rate);
    EXPECT_TRUE(writer.has_value());
    return std::move(*writer);
  }
  fs::path wav() const { return root() / "audio_system.wav"; }
};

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
  EXPECT_EQ(u32_at(file, 40), 19200u);
  EXPECT_EQ(u32_at(file, 4), 36u + 19200u);
  EXPECT_EQ(u32_at(file, 24), 16000u);
}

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

TEST_F(SystemAudioWriterTest, InterruptedTrackKeepsZeroHeader) {
  {
    auto writer = make(48000);
    std::vector<float> block(48000 * 2, 0.1f);
    ASSERT_TRUE(writer.write_chunk(block).has_value());
  }
  const auto file = read_file(wav());
  EXPECT_EQ(file.substr(0, 44), std::string(44, '\0'));
  EXPECT_EQ(file.size(), 44u + 32000u * 2);
}

// A disk full from the track's first byte, space that returns, and a disk full again at the end: the file
// keeps time with the recording (silence where the disk refused the middle, the end cut off), its header
// describes it, and the seconds lost reach the alarm once the track ends.
TEST_F(SystemAudioWriterTest, ADiskFullInTheMiddleIsSilenceAndAtTheEndIsCutOff) {
  fakes::SmallDisk disk(root() / "disk", 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  auto alarm = std::make_shared<audio::storage::WriteAlarm>();
  std::vector<std::string> alarms;
  alarm->set_handler([&](const std::string& message) { alarms.push_back(message); });
  auto writer = audio::storage::SystemAudioWriter::create(disk.path(), 48000, alarm);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  const fs::path file_path = disk.path() / "audio_system.wav";
  disk.fill();
  const std::vector<float> second(48000, 0.25f);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(writer->write_chunk(second).has_value());
  EXPECT_EQ(fs::file_size(file_path), 0u);
  EXPECT_EQ(alarms, std::vector<std::string>{"Could not save the system-audio track: No space left on device. The "
                                             "recording goes on; free some disk space to keep the rest."});

  disk.unfill();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer->write_chunk(second).has_value());
  const std::uint64_t made = writer->samples_written();
  disk.fill();
  EXPECT_FALSE(writer->write_chunk(second).has_value());
  EXPECT_EQ(alarms.size(), 2u) << "full again after writing worked is told again";
  EXPECT_TRUE(alarm->losses().empty()) << "the seconds lost are known when the track ends";
  ASSERT_TRUE(writer->finalize().has_value());

  const auto file = read_file(file_path);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(file, 4), file.size() - 8);
  EXPECT_EQ(u32_at(file, 40), file.size() - 44);
  const auto pcm = samples_of(file);
  // The first two seconds are silence, give or take the block still buffered when space returned.
  const auto sound = std::find(pcm.begin(), pcm.end(), static_cast<std::int16_t>(0.25f * 32767.0f));
  const auto silent = static_cast<std::size_t>(sound - pcm.begin());
  EXPECT_LE(silent, 2u * 16000);
  EXPECT_GE(silent, 2u * 16000 - 4096);
  EXPECT_TRUE(std::all_of(pcm.begin(), sound, [](std::int16_t v) { return v == 0; }));
  // Then the sound up to where the disk filled again, at most a block short of all that was made by then.
  EXPECT_TRUE(
      std::all_of(sound, pcm.end(), [](std::int16_t v) { return v == static_cast<std::int16_t>(0.25f * 32767.0f); }));
  EXPECT_LE(pcm.size(), made);
  EXPECT_GE(pcm.size(), made - 4096);
  const double lost = static_cast<double>(writer->samples_written() - pcm.size() + silent) / 16000;
  EXPECT_EQ(alarm->losses(),
            std::vector<std::string>{fmt::format(
                "{:.1f} s of the system-audio track could not be written (silent or cut off there)", lost)});
}

}  // namespace
}  // namespace audio_test
