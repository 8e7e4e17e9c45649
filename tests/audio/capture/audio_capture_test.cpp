#include "audio/capture/audio_capture.h"

#include <gtest/gtest.h>

#include "audio/capture/echo_canceller.h"
#include "audio/capture/mixer.h"
#include "core/log.h"
#include "test_audio.h"

namespace audio::capture {
namespace {

class AudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    echo_cancel::imp::stop();
    state->set_audio_sender(AudioSender(channel));
    state->set_error_callback([this](const AudioError& e) { errors.push_back(e); });
    state->start_recording();
  }
  AudioCapture make(std::uint32_t rate, std::uint16_t channels, DeviceType type) {
    return AudioCapture(device, state, rate, channels, type, std::nullopt);
  }
  std::vector<AudioChunk> received() {
    std::vector<AudioChunk> out;
    while (auto c = channel->try_recv()) out.push_back(std::move(*c));
    return out;
  }

  std::shared_ptr<const devices::AudioDevice> device =
      std::make_shared<devices::AudioDevice>(devices::AudioDevice{"Test Mic"});
  std::shared_ptr<RecordingState> state = RecordingState::create();
  std::shared_ptr<AudioChannel> channel = std::make_shared<AudioChannel>();
  std::vector<AudioError> errors;
};

TEST_F(AudioCaptureTest, MicrophoneAt48kSendsEveryBlockConditioned) {
  auto capture = make(48000, 2, DeviceType::Microphone);
  const auto tone = test::sine(440.0, 48000, 2048, 0.2f);
  std::vector<float> stereo;
  for (float s : tone) stereo.insert(stereo.end(), {s, s});
  for (int i = 0; i < 3; ++i) capture.process_audio_data(stereo);
  const auto chunks = received();
  ASSERT_EQ(chunks.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].chunk_id, i);
    EXPECT_EQ(chunks[i].sample_rate, 48000u);
    EXPECT_EQ(chunks[i].samples.size(), 2048u);
    EXPECT_EQ(chunks[i].device_type, DeviceType::Microphone);
    EXPECT_FALSE(chunks[i].source_label);
  }
  // The normaliser's look-ahead: the first 480 samples of a recording are silent.
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(chunks[0].samples[i], 0.0f);
  EXPECT_GT(load_raw_mic_rms(), 0.1f);
  EXPECT_TRUE(errors.empty());
}

TEST_F(AudioCaptureTest, SystemAudioPassesUnchanged) {
  auto capture = make(48000, 1, DeviceType::System);
  const auto tone = test::sine(440.0, 48000, 1024, 0.2f);
  capture.process_audio_data(tone);
  const auto chunks = received();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples, tone);
  EXPECT_EQ(chunks[0].device_type, DeviceType::System);
}

// 256-frame blocks at 44.1 kHz: nothing leaves until 512 samples are buffered, then every second block
// sends one chunk, numbered without gaps, carrying 48 kHz and exactly the converted share of its 512
// samples (557 or 558), so that the pipeline's clock advances evenly.
TEST_F(AudioCaptureTest, ConvertedSourceBuffersToWholeChunks) {
  auto capture = make(44100, 1, DeviceType::System);
  const auto tone = test::sine(1000.0, 44100, 256 * 400, 0.3f);
  capture.process_audio_data(std::span(tone).first(256));
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(capture.buffered_samples(), 256u);
  std::uint64_t expected_id = 0;
  std::uint64_t total = 0;
  for (std::size_t at = 256; at < tone.size(); at += 256) {
    capture.process_audio_data(std::span(tone).subspan(at, 256));
    EXPECT_LT(capture.buffered_samples(), 512u);
    const auto chunks = received();
    const std::uint64_t converted = (at + 256) / 512;  // 512-sample chunks converted so far
    ASSERT_EQ(chunks.size(), (at + 256) % 512 == 0 ? 1u : 0u) << "after " << at + 256 << " samples";
    for (const auto& chunk : chunks) {
      EXPECT_EQ(chunk.chunk_id, expected_id++);
      EXPECT_EQ(chunk.sample_rate, 48000u);
      EXPECT_EQ(chunk.samples.size(), converted * 512 * 48000 / 44100 - total);
      total += chunk.samples.size();
    }
  }
  EXPECT_EQ(total, tone.size() / 512 * 512 * 48000 / 44100);
  EXPECT_EQ(capture.chunks_sent(), expected_id);
}

// A rate no converter can take: the block is dropped and the failure reported, never sent labelled
// 48 kHz.
TEST_F(AudioCaptureTest, BlockIsDroppedWhenNoConversionWorks) {
  core::log::CaptureSink logs;
  auto capture = make(0, 1, DeviceType::System);
  EXPECT_TRUE(logs.contains("Failed to create persistent resampler"));
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  EXPECT_TRUE(received().empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], AudioError::ProcessingFailed);
  EXPECT_EQ(capture.chunks_sent(), 0u);
}

TEST_F(AudioCaptureTest, NothingWhileNotRecording) {
  auto capture = make(48000, 1, DeviceType::Microphone);
  state->stop_recording();
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  EXPECT_EQ(capture.chunks_sent(), 0u);
}

TEST_F(AudioCaptureTest, PipelineNotReadyIsNoError) {
  auto capture = make(48000, 1, DeviceType::System);
  state->stop_recording();
  state->start_recording();  // running, but the sender is gone
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(capture.chunks_sent(), 1u);
}

TEST_F(AudioCaptureTest, ClosedPipelineIsReported) {
  auto capture = make(48000, 1, DeviceType::System);
  channel->close();
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], AudioError::ProcessingFailed);
}

TEST_F(AudioCaptureTest, FactoryBuildsAConditionerForTheStreams) {
  auto factory = audio_capture_factory(state);
  auto sink = factory(device, 48000, 1, DeviceType::System, AudioSender{});
  ASSERT_TRUE(sink);
  sink->process_audio_data(std::vector<float>(512, 0.1f));
  EXPECT_EQ(received().size(), 1u);
}

struct StreamErrorCase {
  const char* name;
  const char* text;
  AudioError error;
  bool unknown_warning;
};
class StreamErrors : public ::testing::TestWithParam<StreamErrorCase> {};

TEST_P(StreamErrors, AreClassifiedByText) {
  core::log::CaptureSink logs;
  auto state = RecordingState::create();
  std::vector<AudioError> errors;
  state->set_error_callback([&](const AudioError& e) { errors.push_back(e); });
  AudioCapture capture(std::make_shared<devices::AudioDevice>(devices::AudioDevice{"Mic"}), state, 48000, 1,
                       DeviceType::System, std::nullopt);
  capture.handle_stream_error(GetParam().text, false);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], GetParam().error);
  EXPECT_EQ(logs.contains("Unknown audio error"), GetParam().unknown_warning);
}

INSTANTIATE_TEST_SUITE_P(
    AudioCapture, StreamErrors,
    ::testing::Values(
        StreamErrorCase{"gone", "The requested device is no longer available", AudioError::DeviceDisconnected, false},
        StreamErrorCase{"removed", "Device removed by the user", AudioError::DeviceDisconnected, false},
        StreamErrorCase{"permission", "Permission to record was refused", AudioError::PermissionDenied, false},
        StreamErrorCase{"access", "ACCESS DENIED", AudioError::PermissionDenied, false},
        StreamErrorCase{"channel", "the channel closed early", AudioError::ChannelClosed, false},
        StreamErrorCase{"stream_failed", "Stream failed to start", AudioError::StreamFailed, false},
        StreamErrorCase{"unknown", "something odd", AudioError::StreamFailed, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audio::capture
