/*
 * Drives the capture streams against a virtual audio host that plays sound files as devices, and
 * reads back what reached a recording sink. The fixture builds the host and a sink factory; its
 * tests start an AudioStreamManager and look at the returned error, the sinks made and the blocks
 * they received. The TapTask and overflow tests need no host: they push samples into a detached
 * SystemAudioTap themselves. Streams deliver while the test is still running, so the tests poll
 * with a bound and take the sink's mutex before reading a sink whose stream may still be live.
 */
#include "audio/capture/capture_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "audio/backend_config.h"
#include "platform/audio_io/audio_test_files.h"
#include "platform/audio_io/virtual_host.h"

namespace audio::capture {
namespace {
namespace aio = platform::audio_io;

// Keeps everything a stream delivers. The tests hold it by shared_ptr, so its contents can still
// be read once the stream that fed it is gone. Each handler locks the mutex, because the test may
// be reading while blocks arrive.
struct RecordingSink final : CaptureSink {
  std::mutex mutex;
  std::vector<std::vector<float>> blocks;
  // Each entry is the error message and whether the device was lost.
  std::vector<std::pair<std::string, bool>> errors;
  std::vector<std::string> heard;  // blocks by size and the server's notices, in order
  void process_audio_data(std::span<const float> s) override {
    std::lock_guard lock(mutex);
    blocks.emplace_back(s.begin(), s.end());
    heard.push_back(std::to_string(s.size()));
  }
  void handle_stream_error(const std::string& message, bool lost) override {
    std::lock_guard lock(mutex);
    errors.emplace_back(message, lost);
  }
  void handle_server_loss(bool gone) override {
    std::lock_guard lock(mutex);
    heard.push_back(gone ? "gone" : "away");
  }
  // Returns a copy, so the caller can compare or count without holding the lock and keeping the
  // delivering side waiting.
  std::vector<std::string> heard_now() {
    std::lock_guard lock(mutex);
    return heard;
  }
};

// Runs one block through the callback chosen for the format and returns what the sink got. The
// block is read without the lock because the callback has already run on this thread; at(0) throws
// if nothing was delivered.
template <class T>
std::vector<float> convert(std::vector<T> in, aio::SampleFormat format) {
  auto sink = std::make_shared<RecordingSink>();
  auto callback = data_callback_for(format, sink);
  EXPECT_TRUE(callback);
  (*callback)(aio::SampleBlock{in.data(), in.size(), format});
  return sink->blocks.at(0);
}

// Dividing by the largest positive value makes the negative end overshoot slightly: -32768 / 32767
// = -1.0000305 and -128 / 127 = -1.0078740. For 32 bits the excess is too small for a float, so
// the result is -1.
TEST(SampleConversion, IntegerBoundsFollowTheTypesLargestValue) {
  auto i16 = convert<std::int16_t>({-32768, 32767}, aio::SampleFormat::I16);
  EXPECT_FLOAT_EQ(i16[0], -1.0000305f);
  EXPECT_FLOAT_EQ(i16[1], 1.0f);
  EXPECT_FLOAT_EQ(convert<std::int8_t>({-128}, aio::SampleFormat::I8)[0], -1.0078740f);
  auto i32 = convert<std::int32_t>({-2147483647 - 1, 2147483647}, aio::SampleFormat::I32);
  EXPECT_FLOAT_EQ(i32[0], -1.0f);
  EXPECT_FLOAT_EQ(i32[1], 1.0f);
  EXPECT_FLOAT_EQ(convert<float>({0.25f}, aio::SampleFormat::F32)[0], 0.25f);
  // The sink is null here: an unsupported format has to be reported from the format alone.
  for (auto f : {aio::SampleFormat::U16, aio::SampleFormat::U8, aio::SampleFormat::I64, aio::SampleFormat::F64})
    EXPECT_EQ(data_callback_for(f, nullptr).error(), std::string("Unsupported sample format: ") + aio::to_string(f));
}

class StreamManagerTest : public ::testing::Test {
 protected:
  // The file is 2 s of stereo at 48 kHz. The speaker's blocks of 700 frames do not divide 1024, so
  // the batching test cannot pass by handing device blocks straight on. The backend is a
  // process-wide setting that some tests change, so it is set again before each test.
  void SetUp() override {
    folder_ = audio_test::temp_folder("streams");
    auto wav = audio_test::tone(folder_, "t.wav", 2.0, 48000, 2);
    host_ = aio::VirtualHost::make(
        {{.name = "Desk Mic", .file = wav, .block_frames = 480, .realtime = false},
         {.name = "U16 Mic", .file = wav, .format = aio::SampleFormat::U16},
         {.name = "Null Speaker", .input = false, .output = true, .file = wav, .block_frames = 700, .realtime = false}},
        "Desk Mic", "Null Speaker");
    backend_config::set_current_backend(AudioCaptureBackend::CoreAudio);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Gives the manager a factory that notes each request and keeps the sink it hands out. made_ and
  // sinks_ grow together, so one index describes one stream: with both streams started, 0 is the
  // microphone and 1 the system sound. The lambda holds `this`; the managers are locals of the
  // test bodies and so end before the fixture does.
  CaptureFactory factory() {
    return [this](const SharedAudioDevice& d, std::uint32_t rate, std::uint16_t channels, DeviceType type,
                  const AudioSender&) {
      made_.push_back({d->name, rate, channels, type});
      auto sink = std::make_shared<RecordingSink>();
      sinks_.push_back(sink);
      return sink;
    };
  }
  static SharedAudioDevice device(std::string name, devices::DeviceType type) {
    return std::make_shared<const devices::AudioDevice>(devices::AudioDevice{std::move(name), type});
  }

  struct Made {
    std::string name;
    std::uint32_t rate;
    std::uint16_t channels;
    DeviceType type;
  };
  std::filesystem::path folder_;
  std::shared_ptr<aio::VirtualHost> host_;
  std::vector<Made> made_;
  std::vector<std::shared_ptr<RecordingSink>> sinks_;
};

TEST_F(StreamManagerTest, UnknownMicrophoneFailsAtOnceWithoutASystemStream) {
  AudioStreamManager manager(nullptr, factory(), host_);
  auto started = manager.start_streams(device("Ghost", devices::DeviceType::Input),
                                       device("Null Speaker", devices::DeviceType::Output));
  // The valid speaker does not rescue the start: a microphone that was asked for and cannot be
  // found fails the whole call, and no sink has been made by then.
  EXPECT_EQ(started.error(), "Device not found: Ghost");
  EXPECT_FALSE(manager.has_system_stream());
  EXPECT_TRUE(made_.empty());
}

TEST_F(StreamManagerTest, FailedSystemStreamLeavesTheMicrophoneOnly) {
  backend_config::set_current_backend(AudioCaptureBackend::ScreenCaptureKit);
  AudioStreamManager manager(nullptr, factory(), host_);
  // Unlike a missing microphone, a missing system device does not fail the start. The single entry
  // in made_ also shows that no sink was requested for the stream that failed.
  ASSERT_TRUE(manager.start_streams(device("Desk Mic", devices::DeviceType::Input),
                                    device("Missing Output", devices::DeviceType::Output)));
  EXPECT_TRUE(manager.has_microphone_stream());
  EXPECT_FALSE(manager.has_system_stream());
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0].channels, 2);
  EXPECT_EQ(made_[0].rate, 48000u);
}

TEST_F(StreamManagerTest, NeitherStreamIsAFailure) {
  AudioStreamManager manager(nullptr, factory(), host_);
  // A null device means the stream is not wanted. Wanting neither gives the same error as wanting
  // only a system stream that fails.
  EXPECT_EQ(manager.start_streams(nullptr, nullptr).error(), "No audio streams could be created");
  backend_config::set_current_backend(AudioCaptureBackend::ScreenCaptureKit);
  EXPECT_EQ(manager.start_streams(nullptr, device("Missing", devices::DeviceType::Output)).error(),
            "No audio streams could be created");
}

TEST_F(StreamManagerTest, UnsignedSixteenBitDeviceIsRefused) {
  AudioStreamManager manager(nullptr, factory(), host_);
  EXPECT_EQ(manager.start_streams(device("U16 Mic", devices::DeviceType::Input), nullptr).error(),
            "Unsupported sample format: U16");
  // The format is checked before the factory is called, so a refused device leaves no sink behind.
  EXPECT_TRUE(made_.empty());
}

TEST_F(StreamManagerTest, TapBatchesTheSystemAudioIntoBlocksOf1024AndStopsTwice) {
  AudioStreamManager manager(nullptr, factory(), host_);
  ASSERT_TRUE(manager.start_streams(device("Desk Mic", devices::DeviceType::Input),
                                    device("Null Speaker", devices::DeviceType::Output)));
  ASSERT_TRUE(manager.system_stream()->uses_tap());
  ASSERT_EQ(made_.size(), 2u);
  EXPECT_EQ(made_[1].channels, 1);  // the tap is mono
  EXPECT_EQ(made_[1].type, DeviceType::System);
  // 2 s at 48 kHz, played fast: wait for the first 90 blocks (bounded), not for a guessed time.
  const auto blocks = [&] {
    std::lock_guard lock(sinks_[1]->mutex);
    return sinks_[1]->blocks.size();
  };
  // 96000 samples make 93 full blocks of 1024 and 768 left over, so 90 is reachable with a little
  // room. The wait gives up after about 10 s.
  for (int i = 0; i < 1000 && blocks() < 90u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  manager.stop_streams();
  // A second stop with nothing left running must be harmless.
  manager.stop_streams();
  std::lock_guard lock(sinks_[1]->mutex);
  ASSERT_GE(sinks_[1]->blocks.size(), 90u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < sinks_[1]->blocks.size(); ++i) {
    total += sinks_[1]->blocks[i].size();
    // Only the last block may be short, since stopping can cut a batch anywhere.
    if (i + 1 < sinks_[1]->blocks.size()) {
      EXPECT_EQ(sinks_[1]->blocks[i].size(), 1024u);
    }
  }
  // Two seconds of mono hold 96000 samples; more would mean that some were delivered twice.
  EXPECT_LE(total, 96000u);
}

TEST_F(StreamManagerTest, ScriptedUnplugReachesTheSinkAsADeviceLoss) {
  auto wav = folder_ / "t.wav";
  auto host = aio::VirtualHost::make({{.name = "Plug Mic", .file = wav, .realtime = false, .unplug_after_ms = 100}});
  AudioStreamManager manager(nullptr, factory(), host);
  ASSERT_TRUE(manager.start_streams(device("Plug Mic", devices::DeviceType::Input), nullptr));
  // Twice the scripted 100 ms, so the unplug has happened and its error has arrived. Exactly one
  // is expected: a loss must not be reported repeatedly.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(sinks_[0]->mutex);
  ASSERT_EQ(sinks_[0]->errors.size(), 1u);
  EXPECT_TRUE(sinks_[0]->errors[0].second);
  EXPECT_NE(sinks_[0]->errors[0].first.find("device is no longer available"), std::string::npos);
}

// The tap is everything the computer plays: when another output becomes the default (a headset plugged in
// mid-call), the system stream carries what that one plays, without an error.
TEST_F(StreamManagerTest, TheTapFollowsTheDefaultOutput) {
  const auto quiet = folder_ / "quiet.wav";
  ASSERT_TRUE(audio_test::run("sox -n -r 48000 -c 1 -b 16 " + quiet.string() + " synth 10 sine 440 vol 0"));
  const auto loud = audio_test::tone(folder_, "loud.wav", 10.0, 48000, 1);
  auto host = aio::VirtualHost::make({{.name = "Room Speaker", .input = false, .output = true, .file = quiet},
                                      {.name = "Headset", .input = false, .output = true, .file = loud}},
                                     "", "Room Speaker");
  AudioStreamManager manager(nullptr, factory(), host);
  ASSERT_TRUE(manager.start_streams(nullptr, device("Room Speaker", devices::DeviceType::Output)));
  ASSERT_TRUE(manager.system_stream()->uses_tap());
  // Gives the peak of the blocks from index `from` on, together with the number of blocks so far.
  // That number can be passed back later to look at newer blocks only.
  auto loudest_since = [&](std::size_t from) {
    std::lock_guard lock(sinks_[0]->mutex);
    float peak = 0.0f;
    for (std::size_t i = from; i < sinks_[0]->blocks.size(); ++i)
      for (float sample : sinks_[0]->blocks[i]) peak = std::max(peak, std::fabs(sample));
    return std::pair{peak, sinks_[0]->blocks.size()};
  };
  for (int i = 0; i < 300 && loudest_since(0).second < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto [before, seen] = loudest_since(0);
  ASSERT_GE(seen, 5u);
  EXPECT_LT(before, 0.01f);
  host->set_default_output("Headset");
  float after = 0.0f;
  // Blocks from `seen` on may still carry the old output for a moment, so the loop waits for the
  // peak to rise instead of judging the first new block.
  for (int i = 0; i < 300 && after < 0.3f; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = loudest_since(seen).first;
  }
  EXPECT_GT(after, 0.3f) << "the headset's sound";
  manager.stop_streams();
  std::lock_guard lock(sinks_[0]->mutex);
  EXPECT_TRUE(sinks_[0]->errors.empty());
}

TEST(TapTaskBatching, FlushesThePartialBatchWhenTheTapEnds) {
  auto tap = SystemAudioTap::detached(48000);
  std::vector<float> samples(2500, 0.1f);
  // All samples and the end are in place before the task starts, so the split does not depend on
  // timing: 2500 = 1024 + 1024 + 452.
  tap->push(samples);
  tap->terminate();
  auto sink = std::make_shared<RecordingSink>();
  {
    // The inner scope destroys the task before the blocks are read, which is why they need no lock
    // below.
    TapTask task(std::move(tap), sink, "Null Speaker");
    for (int i = 0; i < 100 && !task.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(task.finished());
  }
  ASSERT_EQ(sink->blocks.size(), 3u);
  EXPECT_EQ(sink->blocks[0].size(), 1024u);
  EXPECT_EQ(sink->blocks[1].size(), 1024u);
  EXPECT_EQ(sink->blocks[2].size(), 452u);
}

// The tap's sound server going reaches the sink in its place: after every sample captured before it (the
// partial batch too), before every sample captured after the server came back.
TEST(TapTaskBatching, TheServerGoingReachesTheSinkBetweenTheSamplesAroundIt) {
  auto tap = SystemAudioTap::detached(48000);
  // The task takes ownership of the tap, so this pointer is good only while the task lives.
  SystemAudioTap* fed = tap.get();
  auto sink = std::make_shared<RecordingSink>();
  TapTask task(std::move(tap), sink, "Null Speaker");
  auto wait_for = [&](std::size_t events) {
    for (int i = 0; i < 400 && sink->heard_now().size() < events; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  fed->push(std::vector<float>(1500, 0.1f));
  fed->interrupt();
  // Three events are due: 1500 samples give a block of 1024 and the remaining 476, which the
  // interruption pushes out early, then the notice. Had the 476 stayed in the batch, the next 700
  // would have been joined to them.
  wait_for(3);
  fed->push(std::vector<float>(700, 0.2f));
  wait_for(4);
  fed->terminate();
  for (int i = 0; i < 400 && !task.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sink->heard_now(), (std::vector<std::string>{"1024", "476", "away", "700"}));
}

TEST(TapOverflow, TenOverflowsThenOneFitDoNotEndTheTapTheEleventhInARowDoes) {
  auto tap = SystemAudioTap::detached(48000);
  // The ring starts exactly full, so each later push of 16 overflows until something is read.
  std::vector<float> fill(kTapRingCapacity, 0.0f);
  tap->push(fill);
  std::vector<float> more(16, 1.0f);
  for (int i = 0; i < 10; ++i) tap->push(more);
  EXPECT_FALSE(tap->terminating());
  std::vector<float> drain(64);
  // Reading 64 makes room for exactly the 64 pushed next, which leaves the ring full again with
  // the count at zero. Ten more overflows are then tolerated, though twenty have happened in all;
  // the eleventh in a row ends the tap.
  tap->read(drain);
  std::vector<float> refill(64, 0.5f);
  tap->push(refill);  // fits: the count starts over
  EXPECT_EQ(tap->overflow_count(), 0u);
  for (int i = 0; i < 10; ++i) tap->push(more);
  EXPECT_FALSE(tap->terminating());
  tap->push(more);
  EXPECT_TRUE(tap->terminating());
  // What is buffered is still delivered before the end.
  std::vector<float> out(4096);
  std::size_t total = 0;
  while (std::size_t got = tap->read(out)) total += got;
  // The total is one full ring: the 64 read were replaced by 64, and none of the overflowing
  // samples got in.
  EXPECT_EQ(total, kTapRingCapacity);
}

}  // namespace
}  // namespace audio::capture
