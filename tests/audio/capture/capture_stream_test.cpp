#include "audio/capture/capture_stream.h"

#include <gtest/gtest.h>

#include <mutex>

#include "audio/backend_config.h"
#include "platform/audio_io/audio_test_files.h"
#include "platform/audio_io/virtual_host.h"

namespace audio::capture {
namespace {
namespace aio = platform::audio_io;

struct RecordingSink final : CaptureSink {
  std::mutex mutex;
  std::vector<std::vector<float>> blocks;
  std::vector<std::pair<std::string, bool>> errors;
  void process_audio_data(std::span<const float> s) override {
    std::lock_guard lock(mutex);
    blocks.emplace_back(s.begin(), s.end());
  }
  void handle_stream_error(const std::string& message, bool lost) override {
    std::lock_guard lock(mutex);
    errors.emplace_back(message, lost);
  }
};

template <class T>
std::vector<float> convert(std::vector<T> in, aio::SampleFormat format) {
  auto sink = std::make_shared<RecordingSink>();
  auto callback = data_callback_for(format, sink);
  EXPECT_TRUE(callback);
  (*callback)(aio::SampleBlock{in.data(), in.size(), format});
  return sink->blocks.at(0);
}

TEST(SampleConversion, IntegerBoundsFollowTheTypesLargestValue) {
  auto i16 = convert<std::int16_t>({-32768, 32767}, aio::SampleFormat::I16);
  EXPECT_FLOAT_EQ(i16[0], -1.0000305f);
  EXPECT_FLOAT_EQ(i16[1], 1.0f);
  EXPECT_FLOAT_EQ(convert<std::int8_t>({-128}, aio::SampleFormat::I8)[0], -1.0078740f);
  auto i32 = convert<std::int32_t>({-2147483647 - 1, 2147483647}, aio::SampleFormat::I32);
  EXPECT_FLOAT_EQ(i32[0], -1.0f);
  EXPECT_FLOAT_EQ(i32[1], 1.0f);
  EXPECT_FLOAT_EQ(convert<float>({0.25f}, aio::SampleFormat::F32)[0], 0.25f);
  for (auto f : {aio::SampleFormat::U16, aio::SampleFormat::U8, aio::SampleFormat::I64, aio::SampleFormat::F64})
    EXPECT_EQ(data_callback_for(f, nullptr).error(), std::string("Unsupported sample format: ") + aio::to_string(f));
}

class StreamManagerTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(started.error(), "Device not found: Ghost");
  EXPECT_FALSE(manager.has_system_stream());
  EXPECT_TRUE(made_.empty());
}

TEST_F(StreamManagerTest, FailedSystemStreamLeavesTheMicrophoneOnly) {
  backend_config::set_current_backend(AudioCaptureBackend::ScreenCaptureKit);
  AudioStreamManager manager(nullptr, factory(), host_);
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
  EXPECT_EQ(manager.start_streams(nullptr, nullptr).error(), "No audio streams could be created");
  backend_config::set_current_backend(AudioCaptureBackend::ScreenCaptureKit);
  EXPECT_EQ(manager.start_streams(nullptr, device("Missing", devices::DeviceType::Output)).error(),
            "No audio streams could be created");
}

TEST_F(StreamManagerTest, UnsignedSixteenBitDeviceIsRefused) {
  AudioStreamManager manager(nullptr, factory(), host_);
  EXPECT_EQ(manager.start_streams(device("U16 Mic", devices::DeviceType::Input), nullptr).error(),
            "Unsupported sample format: U16");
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
  for (int i = 0; i < 1000 && blocks() < 90u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  manager.stop_streams();
  manager.stop_streams();
  std::lock_guard lock(sinks_[1]->mutex);
  ASSERT_GE(sinks_[1]->blocks.size(), 90u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < sinks_[1]->blocks.size(); ++i) {
    total += sinks_[1]->blocks[i].size();
    if (i + 1 < sinks_[1]->blocks.size()) {
      EXPECT_EQ(sinks_[1]->blocks[i].size(), 1024u);
    }
  }
  EXPECT_LE(total, 96000u);
}

TEST_F(StreamManagerTest, ScriptedUnplugReachesTheSinkAsADeviceLoss) {
  auto wav = folder_ / "t.wav";
  auto host = aio::VirtualHost::make({{.name = "Plug Mic", .file = wav, .realtime = false, .unplug_after_ms = 100}});
  AudioStreamManager manager(nullptr, factory(), host);
  ASSERT_TRUE(manager.start_streams(device("Plug Mic", devices::DeviceType::Input), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(sinks_[0]->mutex);
  ASSERT_EQ(sinks_[0]->errors.size(), 1u);
  EXPECT_TRUE(sinks_[0]->errors[0].second);
  EXPECT_NE(sinks_[0]->errors[0].first.find("device is no longer available"), std::string::npos);
}

TEST(TapTaskBatching, FlushesThePartialBatchWhenTheTapEnds) {
  auto tap = SystemAudioTap::detached(48000);
  std::vector<float> samples(2500, 0.1f);
  tap->push(samples);
  tap->terminate();
  auto sink = std::make_shared<RecordingSink>();
  {
    TapTask task(std::move(tap), sink, "Null Speaker");
    for (int i = 0; i < 100 && !task.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(task.finished());
  }
  ASSERT_EQ(sink->blocks.size(), 3u);
  EXPECT_EQ(sink->blocks[0].size(), 1024u);
  EXPECT_EQ(sink->blocks[1].size(), 1024u);
  EXPECT_EQ(sink->blocks[2].size(), 452u);
}

TEST(TapOverflow, TenOverflowsThenOneFitDoNotEndTheTapTheEleventhInARowDoes) {
  auto tap = SystemAudioTap::detached(48000);
  std::vector<float> fill(kTapRingCapacity, 0.0f);
  tap->push(fill);
  std::vector<float> more(16, 1.0f);
  for (int i = 0; i < 10; ++i) tap->push(more);
  EXPECT_FALSE(tap->terminating());
  std::vector<float> drain(64);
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
  EXPECT_EQ(total, kTapRingCapacity);
}

}  // namespace
}  // namespace audio::capture
