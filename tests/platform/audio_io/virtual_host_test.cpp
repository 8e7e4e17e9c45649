/*
 * Plays generated WAV files through a virtual audio device and checks the pace, block sizes, loss
 * order, teardown and manifest settings a client of the host sees. The stream tests share one
 * path: make a host, take its default input device and config, build a stream with a data and an
 * error callback, then play it. The callbacks write to locals of the test while the test's thread
 * sleeps or polls, so those locals are atomics or sit behind a mutex. They are also declared
 * before the stream, which is therefore destroyed first.
 */
#include "platform/audio_io/virtual_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_io/audio_test_files.h"

namespace platform::audio_io {
namespace {
using namespace std::chrono_literals;

class VirtualHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = audio_test::temp_folder("virtual-host");
    wav_ = audio_test::tone(folder_, "stereo.wav", 4.0);
    ASSERT_TRUE(std::filesystem::exists(wav_)) << "sox is needed for these tests";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Fills in the name if the spec has none and always replaces its file with the fixture's tone,
  // so a test states only the settings it cares about. The same name goes in as the default, which
  // is how default_input_device() finds the device.
  std::shared_ptr<VirtualHost> host_with(VirtualDeviceSpec spec) {
    spec.name = spec.name.empty() ? "Desk Mic" : spec.name;
    spec.file = wav_;
    return VirtualHost::make({spec}, spec.name);
  }

  std::filesystem::path folder_;
  std::filesystem::path wav_;
};

// Filled by the data callback and read by the test's thread, both under the mutex.
struct Counting {
  std::mutex mutex;
  std::vector<std::size_t> block_sizes;
  std::size_t frames = 0;
};

// The parameter is the block size in frames.
class RealTimePace : public VirtualHostTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(RealTimePace, DeliversBlocksOfTheAskedSizeAtTheFilesRate) {
  auto host = host_with({.block_frames = GetParam()});
  auto device = **host->default_input_device();
  auto config = *host->default_input_config(device);
  EXPECT_EQ(config.sample_rate, 44100u);
  EXPECT_EQ(config.channels, 2);
  EXPECT_EQ(config.sample_format, SampleFormat::I16);
  Counting seen;
  auto stream = host->build_input_stream(
      device, config,
      [&](const SampleBlock& block) {
        std::lock_guard lock(seen.mutex);
        // A block counts samples over both channels, so 1024 stereo frames arrive as 2048 samples.
        seen.block_sizes.push_back(block.samples / 2);
        seen.frames += block.samples / 2;
      },
      [](const StreamError&) {});
  ASSERT_TRUE(stream) << stream.error();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->play());
  std::this_thread::sleep_for(3s);
  // Taken before the stream is dropped, so the time the drop needs does not count as playing time.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stream->reset();
  std::lock_guard lock(seen.mutex);
  double delivered = static_cast<double>(seen.frames) / 44100.0;
  // Over 3 s the tolerance is 0.15 s, or 6615 frames: about six blocks of 1024.
  EXPECT_NEAR(delivered, elapsed, elapsed * 0.05);
  // The exact match relies on stopping before the file ends: 4 s is 176400 frames, not a whole
  // number of blocks at 320, 512 or 1024.
  for (auto size : seen.block_sizes) EXPECT_EQ(size, GetParam());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, RealTimePace, ::testing::Values(320u, 512u, 1024u));

TEST_F(VirtualHostTest, FastPacePlaysAMinuteInUnderASecond) {
  auto long_wav = audio_test::tone(folder_, "minute.wav", 60.0);
  auto host = VirtualHost::make({{.name = "Fast", .file = long_wav, .block_frames = 1024, .realtime = false}}, "Fast");
  auto device = **host->default_input_device();
  std::atomic<std::size_t> frames{0};
  auto stream = host->build_input_stream(
      device, *host->default_input_config(device), [&](const SampleBlock& b) { frames += b.samples / 2; },
      [](const StreamError&) {});
  ASSERT_TRUE(stream);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->play());
  // The 5 s limit turns a stalled stream into a failed expectation instead of a hang.
  while (frames.load() < 60u * 44100u && std::chrono::steady_clock::now() - start < 5s)
    std::this_thread::sleep_for(1ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // 2646000 frames are 2583 blocks of 1024 and 1008 frames more, so the exact count also shows
  // that the short tail is delivered.
  EXPECT_EQ(frames.load(), 60u * 44100u);
}

// A numeric pace is a multiple of real time, kept as evenly as real time is: a minute at 20 times plays in
// about three seconds, not at once. Nothing but a positive number is a pace.
TEST_F(VirtualHostTest, NumericPacePlaysThatManyTimesRealTime) {
  audio_test::tone(folder_, "minute.wav", 60.0);
  // The temporary stream closes the file at the end of the statement, so the manifest is complete
  // before it is read.
  std::ofstream(folder_ / "devices.json") << R"({"devices": [
      {"name": "Quick Mic", "file": "minute.wav", "block_frames": 441, "pace": 20}]})";
  auto host = VirtualHost::from_manifest(folder_ / "devices.json");
  ASSERT_TRUE(host) << host.error();
  auto device = **(*host)->default_input_device();
  std::atomic<std::size_t> frames{0};
  auto stream = (*host)->build_input_stream(
      device, *(*host)->default_input_config(device), [&](const SampleBlock& b) { frames += b.samples / 2; },
      [](const StreamError&) {});
  ASSERT_TRUE(stream) << stream.error();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->play());
  std::this_thread::sleep_for(1s);
  // The frames are read before the clock, so the elapsed time covers all of them.
  const double played = static_cast<double>(frames.load()) / 44100.0;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stream->reset();
  EXPECT_GT(played, 16.0);
  // The upper bound grows with the measured time, so a sleep that overruns to 1.1 s allows 23.1 s
  // of sound. An unpaced stream could deliver all 60 s and fail here.
  EXPECT_LT(played, 20 * elapsed * 1.05);

  for (const char* pace : {"0", "-2"}) {
    std::ofstream(folder_ / "bad.json") << R"({"devices": [{"name": "Mic", "file": "minute.wav", "pace": )" << pace
                                        << "}]}";
    EXPECT_FALSE(VirtualHost::from_manifest(folder_ / "bad.json")) << pace;
  }
}

// The loss order: no more blocks, then the error, then the device is gone from the list; and nothing
// reaches a callback once the stream is dropped.
TEST_F(VirtualHostTest, ScriptedUnplugPausesThenReportsThenLeavesTheList) {
  // The unplug is counted in the file's time, not the clock's: 500 ms at 44100 Hz is 22050 frames,
  // or 50 blocks of 441, however fast they are played.
  auto host = host_with({.block_frames = 441, .realtime = false, .unplug_after_ms = 500});
  auto device = **host->default_input_device();
  std::mutex mutex;
  std::vector<std::string> order;
  std::size_t frames = 0;
  std::atomic<bool> lost{false};
  bool listed_at_error = true;
  auto stream = host->build_input_stream(
      device, *host->default_input_config(device),
      [&](const SampleBlock& b) {
        std::lock_guard lock(mutex);
        // A late block adds a second entry, which breaks the size check below.
        if (lost) order.push_back("data after loss");
        frames += b.samples / 2;
      },
      [&](const StreamError& e) {
        // Asks the host from inside the error callback, before taking the test's mutex, so the
        // host is never called with that mutex held.
        auto list = host->devices();
        std::lock_guard lock(mutex);
        listed_at_error = list && !list->empty();
        order.push_back(e.message);
        EXPECT_EQ(e.kind, StreamError::Kind::DeviceNotAvailable);
        // Set last, once the message and the list's state are recorded.
        lost = true;
      });
  ASSERT_TRUE((*stream)->play());
  for (int i = 0; i < 200 && !lost; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(lost.load());
  std::this_thread::sleep_for(50ms);
  // Dropped before the mutex is taken: a drop that waits for a running callback would hang if that
  // callback were waiting for this lock.
  stream->reset();
  std::lock_guard lock(mutex);
  EXPECT_EQ(frames, 22050u);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_NE(order[0].find("device is no longer available"), std::string::npos);
  EXPECT_TRUE(listed_at_error);
  EXPECT_TRUE(host->devices()->empty());
  EXPECT_FALSE(host->default_input_config(device));
}

TEST_F(VirtualHostTest, NoCallbackRunsAfterTheStreamIsDropped) {
  // Looping without pacing keeps small blocks coming, so the drop falls among running callbacks
  // and not after the file's end.
  auto host = host_with({.block_frames = 64, .realtime = false, .loop = true});
  auto device = **host->default_input_device();
  for (int round = 0; round < 20; ++round) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<int> late{0};
    auto stream = host->build_input_stream(
        device, *host->default_input_config(device),
        [alive, &late](const SampleBlock&) {
          if (!*alive) ++late;
        },
        [](const StreamError&) {});
    ASSERT_TRUE((*stream)->play());
    std::this_thread::sleep_for(2ms);
    // The flag is cleared only after the drop returns, so a callback that reads false has run too
    // late.
    stream->reset();
    *alive = false;
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(late.load(), 0);
  }
}

TEST_F(VirtualHostTest, ManifestDescribesDevicesBesideIt) {
  std::filesystem::copy_file(wav_, folder_ / "speaker.wav");
  std::ofstream(folder_ / "devices.json") << R"({"devices": [
      {"name": "Desk Mic", "file": "stereo.wav", "block_frames": 256, "format": "F32", "properties": {"device.bus": "usb"}},
      {"name": "Null Speaker", "direction": "output", "file": "speaker.wav"}],
    "default_input": "Desk Mic", "default_output": "Null Speaker"})";
  auto host = VirtualHost::from_manifest(folder_ / "devices.json");
  ASSERT_TRUE(host) << host.error();
  auto list = (*host)->devices();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].properties.at("device.bus"), "usb");
  EXPECT_TRUE((*list)[1].supports_output);
  // The manifest's format wins over the file's own: the same tone gives I16 when no format is set.
  EXPECT_EQ((*host)->default_input_config((*list)[0])->sample_format, SampleFormat::F32);
  auto source = (*host)->system_audio_source();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->first.name, "Null Speaker");
  // One channel, although the speaker's file is a copy of the two-channel tone.
  EXPECT_EQ(source->second.channels, 1);
  EXPECT_FALSE(VirtualHost::from_manifest(folder_ / "missing.json"));
}

}  // namespace
}  // namespace platform::audio_io
