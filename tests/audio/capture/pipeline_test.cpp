/*
 * Drives the capture pipeline in two ways. Some tests build a pipeline directly and hand it chunks
 * on the test's own thread, so mixed windows and the speaker timeline can be checked right after
 * each call. The others go through the manager, where chunks enter by the recording state and a
 * background task consumes them until the stop. In both, output is read from the transcription and
 * saver channels or from a written file. With the manager, recording is stopped before the flush.
 */
#include "audio/capture/pipeline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "audio/capture/echo_canceller.h"
#include "core/log.h"
#include "test_audio.h"

namespace audio::capture {
namespace {

using namespace std::chrono_literals;

// The sign flips every 24 samples but the magnitude is constant, so the RMS equals the amplitude
// exactly and a window's level can be chosen directly.
std::vector<float> square(float amplitude, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = (i / 24) % 2 ? amplitude : -amplitude;
  return out;
}

AudioChunk capture_chunk(DeviceType side, std::vector<float> samples, std::uint64_t id, double at = 0.0) {
  AudioChunk chunk;
  chunk.samples = std::move(samples);
  chunk.device_type = side;
  chunk.chunk_id = id;
  chunk.timestamp = at;
  return chunk;
}

// Takes only what is queued now and does not wait, so call it once the producer has finished its
// work.
std::vector<AudioChunk> drain(AudioChannel& channel) {
  std::vector<AudioChunk> out;
  while (auto c = channel.try_recv()) out.push_back(std::move(*c));
  return out;
}

// Gives each test fresh channels and a fresh recording state. The fixture holds the channels
// themselves, so output can still be read after the senders made from them are gone.
class PipelineTest : public ::testing::Test {
 protected:
  // The model path has to be set before the first pipeline is created, and once for the whole
  // suite is enough.
  static void SetUpTestSuite() { set_vad_model_path(test::resource("silero_vad_v5.onnx")); }
  // The echo canceller is reached through a free function, not through the fixture, so it is
  // stopped before each test instead of being rebuilt with it.
  void SetUp() override { echo_cancel::imp::stop(); }

  std::unique_ptr<AudioPipeline> make_pipeline() {
    auto pipeline = AudioPipeline::create(raw, AudioSender(transcription), state, PipelineConfig{}, runtime);
    EXPECT_TRUE(pipeline) << pipeline.error();
    (*pipeline)->set_saver(AudioSender(saver));
    return std::move(*pipeline);
  }

  // Declared first, so destroyed last: the runtime outlives the state and the channels below it.
  core::Runtime runtime{2};
  std::shared_ptr<RecordingState> state = RecordingState::create();
  std::shared_ptr<AudioChannel> raw = std::make_shared<AudioChannel>();
  std::shared_ptr<AudioChannel> transcription = std::make_shared<AudioChannel>();
  std::shared_ptr<AudioChannel> saver = std::make_shared<AudioChannel>();
};

// Signal n carries the id max - n, for n from 0 to 10, so max - 11 is an ordinary chunk. Only the
// id decides: a chunk with samples and the id max - 3 still counts as signal 3.
TEST(FlushSignals, AreTheElevenLargestIds) {
  EXPECT_EQ(flush_number(make_flush_signal(0)), 0u);
  EXPECT_EQ(flush_number(make_flush_signal(10)), 10u);
  AudioChunk chunk;
  chunk.chunk_id = std::numeric_limits<std::uint64_t>::max() - 11;
  EXPECT_FALSE(flush_number(chunk));
  chunk.samples = {0.5f};
  chunk.chunk_id = std::numeric_limits<std::uint64_t>::max() - 3;
  EXPECT_EQ(flush_number(chunk), 3u);
}

// Microphone only: the sixth 100 ms chunk completes the first window, which pairs the microphone with
// zeros and reaches the saver as the microphone itself.
TEST_F(PipelineTest, MicrophoneOnlyPadsTheSystemSide) {
  // The raw microphone level is stored outside the pipeline and influences the label, so it is set
  // before a window is mixed.
  store_raw_mic_rms(0.05f);
  auto pipeline = make_pipeline();
  const auto mic = square(0.05f, 28800);
  for (std::uint64_t i = 0; i < 6; ++i) {
    EXPECT_EQ(saver->size(), 0u) << i;
    pipeline->process_chunk(
        capture_chunk(DeviceType::Microphone, {mic.begin() + i * 4800, mic.begin() + (i + 1) * 4800}, i, 0.1 * i));
  }
  auto saved = drain(*saver);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].samples, mic);
  EXPECT_EQ(saved[0].sample_rate, 48000u);
  // The window takes the time of the chunk that completed it, the sixth at 0.1 x 5 = 0.5 s, not
  // that of its first sample.
  EXPECT_DOUBLE_EQ(saved[0].timestamp, 0.5);
  EXPECT_EQ(saved[0].chunk_id, 0u);
  EXPECT_DOUBLE_EQ(pipeline->timeline().total_ms(), 600.0);
  ASSERT_EQ(pipeline->timeline().spans().size(), 1u);
  EXPECT_EQ(pipeline->timeline().spans()[0].speaker, "You");
}

struct SwitchCase {
  const char* name;
  std::vector<const char*> windows;
  // One expected speaker for each entry of windows, at the same index.
  std::vector<const char*> speaker_after;
};
class SpeakerSwitch : public PipelineTest, public ::testing::WithParamInterface<SwitchCase> {};

// Two windows of a new label switch the speaker, silence between them or not.
TEST_P(SpeakerSwitch, NeedsTwoWindowsOfTheNewLabel) {
  store_raw_mic_rms(0.05f);
  auto pipeline = make_pipeline();
  std::uint64_t id = 0;
  for (std::size_t w = 0; w < GetParam().windows.size(); ++w) {
    const std::string label = GetParam().windows[w];
    const float mic = label == "You" ? 0.05f : 0.0f;
    const float sys = label == "Remote" ? 0.1f : 0.0f;
    pipeline->process_chunk(capture_chunk(DeviceType::System, square(sys, 28800), id++));
    pipeline->process_chunk(capture_chunk(DeviceType::Microphone, square(mic, 28800), id++));
    EXPECT_EQ(pipeline->current_speaker(), GetParam().speaker_after[w]) << "after window " << w;
  }
}

// The first "You" sets the speaker at once. A single "Remote" changes nothing, "Silence" does not
// reset the count, and the second "Remote" switches. In the other case "You" returns before a
// second "Remote", so the speaker never changes.
INSTANTIATE_TEST_SUITE_P(Pipeline, SpeakerSwitch,
                         ::testing::Values(SwitchCase{"you_remote_silence_remote",
                                                      {"You", "Remote", "Silence", "Remote"},
                                                      {"You", "You", "You", "Remote"}},
                                           SwitchCase{
                                               "you_remote_you", {"You", "Remote", "You"}, {"You", "You", "You"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, SilenceBeforeSpeechOnlyMovesMediaTime) {
  store_raw_mic_rms(0.05f);
  auto pipeline = make_pipeline();
  // Two silent windows of 600 ms leave no span behind but still advance the timeline, so the first
  // speech starts at 1200 ms.
  pipeline->process_chunk(capture_chunk(DeviceType::Microphone, std::vector<float>(28800 * 2, 0.0f), 0));
  pipeline->process_chunk(capture_chunk(DeviceType::Microphone, square(0.05f, 28800), 1));
  ASSERT_EQ(pipeline->timeline().spans().size(), 1u);
  EXPECT_DOUBLE_EQ(pipeline->timeline().spans()[0].start_ms, 1200.0);
}

// The whole road through the manager: speech on the microphone, stopped mid-sentence. The flush signals
// arrive in the order sent, the open speech leaves as a "final " segment clamped to the media time, and
// the task ends.
TEST_F(PipelineTest, StopMidSpeechFlushesAFinalSegmentAndEnds) {
  core::log::CaptureSink logs;
  store_raw_mic_rms(0.05f);
  AudioPipelineManager manager(runtime);
  state->start_recording();
  // No sender is set on the state by hand: starting the manager connects it, which is why
  // send_audio_chunk succeeds below.
  ASSERT_TRUE(manager.start(state, AudioSender(transcription), PipelineConfig{}, AudioSender(saver), std::nullopt));
  const auto jfk = test::at_rate(test::read_wav(test::resource("jfk.wav")), 48000);
  const std::size_t n = 48000 * 24 / 10;  // four windows; JFK is still inside his first phrase
  for (std::size_t at = 0, id = 0; at < n; at += 4800, ++id)
    ASSERT_TRUE(state->send_audio_chunk(
        capture_chunk(DeviceType::Microphone, {jfk.begin() + at, jfk.begin() + at + 4800}, id)));
  state->stop_recording();
  manager.force_flush_and_stop();
  EXPECT_FALSE(manager.running());

  std::vector<std::string> flushes;
  // The emoji takes four bytes in UTF-8, which puts the digit at byte 28. Changing the log text
  // moves that offset.
  for (const auto& record : logs.records())
    if (record.message.starts_with("📥 Received FLUSH signal #")) flushes.push_back(record.message.substr(28, 1));
  EXPECT_EQ(flushes, (std::vector<std::string>{"0", "0", "1", "2"}));
  EXPECT_TRUE(logs.contains("Recording duration for final segment clamping: 2400.0ms"));
  EXPECT_TRUE(logs.contains("📤 Sending final VAD segment"));
  EXPECT_TRUE(logs.contains("VAD-driven audio pipeline ended"));

  const auto segments = drain(*transcription);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].sample_rate, 16000u);
  EXPECT_EQ(segments[0].source_label, "You");
  EXPECT_EQ(segments[0].chunk_id, 0u);
  // The timestamp is in seconds and 16 samples make a millisecond at 16 kHz, so the left side is
  // the segment's end in ms. It may pass the 2400 ms of recorded media by at most 30.
  EXPECT_LE(segments[0].timestamp * 1000.0 + segments[0].samples.size() / 16.0, 2400.0 + 30.0);
  EXPECT_EQ(drain(*saver).size(), 4u);
  EXPECT_TRUE(transcription->closed());
}

// A sending end left behind (a stream that never let go of it) cannot keep the task alive: the stop
// closes the channel after its grace period and the task ends.
TEST_F(PipelineTest, TaskEndsEvenWhenASenderIsStillHeld) {
  core::log::CaptureSink logs;
  AudioPipelineManager manager(runtime, 200ms);
  state->start_recording();
  ASSERT_TRUE(manager.start(state, AudioSender(transcription), PipelineConfig{}, std::nullopt, std::nullopt));
  // This extra sending end survives the stop, so the channel cannot close merely because the other
  // senders were dropped.
  auto leaked = manager.sender();
  ASSERT_TRUE(leaked);
  state->stop_recording();
  const auto began = std::chrono::steady_clock::now();
  manager.force_flush_and_stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_FALSE(manager.running());
  EXPECT_TRUE(logs.contains("closing its input"));
  EXPECT_TRUE(logs.contains("VAD-driven audio pipeline ended"));
  // After the forced close the leftover sender reports failure instead of queueing a chunk that
  // nobody would read.
  EXPECT_FALSE(leaked->send(capture_chunk(DeviceType::Microphone, {0.1f}, 0)));
}

TEST_F(PipelineTest, SystemTrackIsWrittenFromTheSystemWindows) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("pvln_pipeline_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  AudioPipelineManager manager(runtime);
  state->start_recording();
  ASSERT_TRUE(manager.start(state, AudioSender(transcription), PipelineConfig{}, std::nullopt, folder));
  for (std::uint64_t id = 0; id < 2; ++id)
    ASSERT_TRUE(state->send_audio_chunk(capture_chunk(DeviceType::System, square(0.1f, 28800), id)));
  state->stop_recording();
  manager.force_flush_and_stop();
  // Read only after the stop has returned. Two windows of 28800 samples at 48 kHz last 1.2 s,
  // which is 19200 samples at 16 kHz; the tolerance of 2 allows for rounding in the resampling.
  const auto wav = test::read_wav(folder / "audio_system.wav");
  EXPECT_EQ(wav.rate, 16000u);
  EXPECT_NEAR(static_cast<double>(wav.samples.size()), 19200.0, 2.0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace audio::capture
