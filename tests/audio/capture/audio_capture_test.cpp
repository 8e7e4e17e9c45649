/*
 * Drives AudioCapture by hand with synthetic blocks and checks what arrives in an AudioChannel, in
 * the error callback and in the log, so no sound device is needed. A RecordingState links the
 * parts: it holds the sender and the callback, and captures are built on it. The fixture tests
 * cover block sizes, rate conversion, and missing or closed pipelines. The ServerGap tests compare
 * an interrupted recording with an uninterrupted twin and check the notices given to the user, and
 * the parameterised StreamErrors tests map error texts to AudioError values.
 */
#include "audio/capture/audio_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/capture/echo_canceller.h"
#include "audio/capture/mixer.h"
#include "core/log.h"
#include "test_audio.h"

namespace audio::capture {
namespace {

// GoogleTest builds a new fixture for each test, so the state, the channel and the error list
// start empty every time.
class AudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The canceller is reached through a free function, not through the fixture, so it is stopped
    // here rather than relying on a new object to reset it.
    echo_cancel::imp::stop();
    state->set_audio_sender(AudioSender(channel));
    state->set_error_callback([this](const AudioError& e) { errors.push_back(e); });
    state->start_recording();
  }
  // The capture is returned as a prvalue and built directly in the caller's variable, so
  // AudioCapture need not be movable.
  AudioCapture make(std::uint32_t rate, std::uint16_t channels, DeviceType type) {
    return AudioCapture(device, state, rate, channels, type, std::nullopt);
  }
  // Drains the channel without waiting, so a second call returns only the chunks that came after
  // the first. The gap-free numbering test relies on this to look at each block separately.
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
  // Writes each sample twice, as left and right: 4096 interleaved floats for 2048 frames. The
  // chunks must therefore hold 2048 mono samples.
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
  // A sine of amplitude 0.2 has an RMS of 0.2 / sqrt(2), about 0.141, so 0.1 leaves a margin yet
  // fails if no level was recorded.
  EXPECT_GT(load_raw_mic_rms(), 0.1f);
  EXPECT_TRUE(errors.empty());
}

TEST_F(AudioCaptureTest, SystemAudioPassesUnchanged) {
  auto capture = make(48000, 1, DeviceType::System);
  const auto tone = test::sine(440.0, 48000, 1024, 0.2f);
  capture.process_audio_data(tone);
  const auto chunks = received();
  ASSERT_EQ(chunks.size(), 1u);
  // Compares floats for exact equality on purpose: the slightest gain, filtering or resampling of
  // system audio at 48 kHz would show.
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
    // Less than one whole chunk may stay behind after a call, otherwise delay would build up in
    // the buffer.
    EXPECT_LT(capture.buffered_samples(), 512u);
    const auto chunks = received();
    // Kept in 64 bits because the product below reaches 102400 * 48000, about 4.9 billion, which
    // overflows 32 bits.
    const std::uint64_t converted = (at + 256) / 512;  // 512-sample chunks converted so far
    ASSERT_EQ(chunks.size(), (at + 256) % 512 == 0 ? 1u : 0u) << "after " << at + 256 << " samples";
    for (const auto& chunk : chunks) {
      EXPECT_EQ(chunk.chunk_id, expected_id++);
      EXPECT_EQ(chunk.sample_rate, 48000u);
      // Rounds the running total down, not each chunk, so the fractions carry over. One chunk is
      // worth 557.28 samples: the totals 557, 1114, 1671 and 2229 give chunks of 557, 557, 557 and
      // 558.
      EXPECT_EQ(chunk.samples.size(), converted * 512 * 48000 / 44100 - total);
      total += chunk.samples.size();
    }
  }
  // 102400 samples make 200 chunks and 111455 converted samples. Rounding each chunk down to 557
  // would give only 111400, and the track would run ever shorter than the time recorded.
  EXPECT_EQ(total, tone.size() / 512 * 512 * 48000 / 44100);
  EXPECT_EQ(capture.chunks_sent(), expected_id);
}

// A rate no converter can take: the block is dropped and the failure reported, never sent labelled
// 48 kHz.
TEST_F(AudioCaptureTest, BlockIsDroppedWhenNoConversionWorks) {
  // The sink has to exist before the capture is made, because the resampler message is logged
  // during construction.
  core::log::CaptureSink logs;
  auto capture = make(0, 1, DeviceType::System);
  EXPECT_TRUE(logs.contains("Failed to create persistent resampler"));
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  EXPECT_TRUE(received().empty());
  // One error in all: the failed construction is only logged, and the 1024-sample block is
  // reported once although it is two chunks long.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], AudioError::ProcessingFailed);
  EXPECT_EQ(capture.chunks_sent(), 0u);
}

TEST_F(AudioCaptureTest, NothingWhileNotRecording) {
  auto capture = make(48000, 1, DeviceType::Microphone);
  state->stop_recording();
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  // The counter stays at 0, so the block is discarded before it is numbered, unlike a block that
  // merely finds no sender.
  EXPECT_EQ(capture.chunks_sent(), 0u);
}

TEST_F(AudioCaptureTest, PipelineNotReadyIsNoError) {
  auto capture = make(48000, 1, DeviceType::System);
  state->stop_recording();
  state->start_recording();  // running, but the sender is gone
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  EXPECT_TRUE(errors.empty());
  // The chunk is counted although nobody receives it, so chunks_sent() says how many were
  // produced, not how many were delivered.
  EXPECT_EQ(capture.chunks_sent(), 1u);
}

TEST_F(AudioCaptureTest, ClosedPipelineIsReported) {
  auto capture = make(48000, 1, DeviceType::System);
  // Here the sender is still set but its channel is closed, which counts as a failure; a sender
  // that is absent does not.
  channel->close();
  capture.process_audio_data(std::vector<float>(1024, 0.1f));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], AudioError::ProcessingFailed);
}

TEST_F(AudioCaptureTest, FactoryBuildsAConditionerForTheStreams) {
  auto factory = audio_capture_factory(state);
  // The sender passed in is empty, yet the chunk must reach the fixture's channel: the sink sends
  // through the one held by the state.
  auto sink = factory(device, 48000, 1, DeviceType::System, AudioSender{});
  ASSERT_TRUE(sink);
  sink->process_audio_data(std::vector<float>(512, 0.1f));
  EXPECT_EQ(received().size(), 1u);
}

// The sound server away for a while: the source's track keeps the recording's time, the time without sound
// as silence where it was. A twin capture fed that silence by hand gives the length to expect, over rates,
// channel counts, block sizes, gaps and a server still away at the stop.
struct ServerGapCase {
  std::uint32_t rate;
  std::uint16_t channels;
  // Counted in frames, so a delivered buffer holds block * channels floats.
  std::size_t block;
  std::chrono::milliseconds gap;
  DeviceType side;
  // When set, no blocks follow the gap, and a final loss notice ends it instead.
  bool away_at_stop;
};

// Used as the scoped trace, so that a failed check names its combination among the 54 that share
// one test body.
std::string describe_gap(const ServerGapCase& c) {
  return fmt::format("{} Hz x{} blocks of {}, {} ms away{}, {}", c.rate, c.channels, c.block, c.gap.count(),
                     c.away_at_stop ? " up to the stop" : "", audio::to_string(c.side));
}

TEST(ServerGap, TheTimeWithoutTheServerIsKeptAsSilence) {
  std::vector<ServerGapCase> cases;
  // Three rates, three block sizes, three gaps and two sides make 54 cases. Channel count and
  // ending hang on the block size: 441 is odd and runs mono, 960 and 1024 run stereo, and only 960
  // stays away up to the stop.
  for (std::uint32_t rate : {16000u, 44100u, 48000u})
    for (std::size_t block : {441u, 960u, 1024u})
      for (auto gap : {std::chrono::milliseconds(40), std::chrono::milliseconds(1700), std::chrono::milliseconds(9000)})
        for (DeviceType side : {DeviceType::Microphone, DeviceType::System})
          cases.push_back({rate, static_cast<std::uint16_t>(block % 2 ? 1 : 2), block, gap, side, block == 960});
  for (const ServerGapCase& c : cases) {
    SCOPED_TRACE(describe_gap(c));
    echo_cancel::imp::stop();
    // Builds a new clock, state, channel and capture for each run, so the two runs differ only in
    // how the gap comes about.
    auto record = [&c](bool server_goes) {
      // Time moves only through advance(), so a nine-second gap costs no waiting and has an exact
      // length.
      core::ManualClock clock;
      auto state = RecordingState::create(clock);
      auto channel = std::make_shared<AudioChannel>();
      state->set_audio_sender(AudioSender(channel));
      state->start_recording();
      AudioCapture capture(std::make_shared<devices::AudioDevice>(devices::AudioDevice{"Source"}), state, c.rate,
                           c.channels, c.side, std::nullopt);
      const auto tone = test::sine(330.0, c.rate, c.block * c.channels, 0.3f);
      // Whole nanoseconds, rounded down: 441 frames at 44100 Hz last exactly 10 ms, 1024 at 48000
      // Hz last 21333333 ns.
      const auto block_time = std::chrono::nanoseconds(c.block * 1'000'000'000ull / c.rate);
      auto deliver = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
          clock.advance(block_time);  // a block arrives once it has been captured
          capture.process_audio_data(tone);
        }
      };
      deliver(12);
      if (server_goes) {
        // Nothing announces the server's return; the next block does. By then the clock has moved
        // by the gap plus that block's own duration, and only the gap may become silence, since
        // the block brings its own samples.
        capture.handle_server_loss(false);
        clock.advance(c.gap);
        if (c.away_at_stop) capture.handle_server_loss(true);
      } else {
        // The twin: the same time recorded as silence.
        const auto frames = static_cast<std::size_t>(c.gap.count() * c.rate / 1000);
        std::vector<float> silence(frames * c.channels, 0.0f);
        capture.process_audio_data(silence);
      }
      if (!c.away_at_stop) deliver(12);
      // Must come before the channel is read, so that whatever finishing still sends is part of
      // the compared length.
      capture.finish();
      std::vector<float> out;
      while (auto chunk = channel->try_recv()) out.insert(out.end(), chunk->samples.begin(), chunk->samples.end());
      return out;
    };
    const auto heard = record(true);
    const auto expected = record(false);
    // Whole samples of the device's rate: at most one apart after the conversion.
    EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(expected.size()), 2.0);
    // System audio at 48 kHz is neither converted nor conditioned, so the samples themselves can
    // be compared. This proves that the silence sits in the right place, which the length alone
    // can't.
    if (c.side == DeviceType::System && c.rate == 48000) {
      EXPECT_EQ(heard, expected);
    }
  }
}

// Both streams of a recording tell the server's going; the user is told once of each notice, nothing is
// counted as an error and the recording goes on.
TEST(ServerGap, BothSourcesTellTheInterruptionOnce) {
  auto state = RecordingState::create();
  std::vector<AudioError> told;
  state->set_error_callback([&](const AudioError& e) { told.push_back(e); });
  state->start_recording();
  // Both captures share one state, and the notices of either reach the same callback.
  AudioCapture microphone(std::make_shared<devices::AudioDevice>(devices::AudioDevice{"Mic"}), state, 48000, 1,
                          DeviceType::Microphone, std::nullopt);
  AudioCapture system(std::make_shared<devices::AudioDevice>(devices::AudioDevice{"Speaker"}), state, 48000, 1,
                      DeviceType::System, std::nullopt);
  for (int restart = 0; restart < 12; ++restart) {
    microphone.handle_server_loss(false);
    system.handle_server_loss(false);
  }
  // Twenty-four notices, one message. Comparing the whole vector checks the number and the kind
  // together.
  EXPECT_EQ(told, std::vector<AudioError>{AudioError::SoundServerInterrupted});
  EXPECT_TRUE(state->is_recording());
  EXPECT_EQ(state->error_count(), 0u);
  // The order of the two sources is reversed from the loop above, so the single message can't
  // depend on the microphone speaking first.
  system.handle_server_loss(true);
  microphone.handle_server_loss(true);
  EXPECT_EQ(told, (std::vector<AudioError>{AudioError::SoundServerInterrupted, AudioError::SoundServerGone}));
  // The stop saves it: the state still takes the streams' last blocks.
  EXPECT_TRUE(state->is_recording());
  EXPECT_STREQ(user_message(AudioError::SoundServerGone),
               "The sound server did not come back. The recording was stopped and saved.");
}

struct StreamErrorCase {
  const char* name;
  const char* text;
  AudioError error;
  // Tells the fallback from a real match, as both "Stream failed to start" and an unrecognised
  // text end as StreamFailed.
  bool unknown_warning;
};
class StreamErrors : public ::testing::TestWithParam<StreamErrorCase> {};

TEST_P(StreamErrors, AreClassifiedByText) {
  core::log::CaptureSink logs;
  // The recording is never started here, so stream errors must reach the callback even without
  // one.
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

// The texts mix upper and lower case, so capitals must not matter to the classification. The names
// become test name suffixes and have to be unique, with only letters, digits and underscores.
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
