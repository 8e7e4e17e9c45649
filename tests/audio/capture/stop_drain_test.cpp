// The end of a recording keeps every sample: each stage that buffers (the converter, the echo canceller, the
// limiter, the mixer's window, the detector's speech in progress) hands on what it holds when the stream
// ends. Generated over rates, channel counts, block sizes and lengths from a few samples to over a minute.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "audio/capture/audio_capture.h"
#include "audio/capture/echo_canceller.h"
#include "audio/capture/pipeline.h"
#include "test_audio.h"

namespace audio::capture {
namespace {

std::vector<AudioChunk> drained(AudioChannel& channel) {
  std::vector<AudioChunk> out;
  while (auto c = channel.try_recv()) out.push_back(std::move(*c));
  return out;
}

std::size_t total_samples(const std::vector<AudioChunk>& chunks) {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.samples.size();
  return n;
}

struct ConditionCase {
  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t block;
  std::size_t frames;
  DeviceType side;
  bool echo;
};

std::string describe_case(const ConditionCase& c) {
  return fmt::format("{} Hz x{} blocks of {} frames, {} frames, {}{}", c.rate, c.channels, c.block, c.frames,
                     audio::to_string(c.side), c.echo ? " with echo cancellation" : "");
}

std::vector<ConditionCase> conditioning_cases() {
  std::mt19937 random(7);
  const std::uint32_t rates[] = {16000, 32000, 44100, 48000, 96000};
  const std::size_t blocks[] = {1, 7, 441, 480, 512, 1023, 4096};
  std::vector<ConditionCase> cases;
  for (std::uint32_t rate : rates)
    for (std::size_t block : blocks) {
      // Lengths from fewer samples than one block of any stage to a few seconds.
      const std::size_t lengths[] = {3, 479, rate / 2 + 13, 3 * rate + 77};
      const std::size_t frames = lengths[random() % 4];
      const DeviceType side = random() % 2 ? DeviceType::Microphone : DeviceType::System;
      cases.push_back({rate, static_cast<std::uint16_t>(1 + random() % 2), block, frames, side,
                       side == DeviceType::Microphone && random() % 2});
    }
  return cases;
}

// A source's conditioner hands on, by the end of its stream, its input at 48 kHz plus the silence its
// converter and limiter lead with: nothing of the input stays behind, and the input's last moment is the
// output's last.
TEST(StopDrain, EachSourceHandsOnItsWholeInputWhenItsStreamEnds) {
  for (const ConditionCase& c : conditioning_cases()) {
    SCOPED_TRACE(describe_case(c));
    if (c.echo)
      echo_cancel::imp::start(std::nullopt);
    else
      echo_cancel::imp::stop();
    auto state = RecordingState::create();
    auto channel = std::make_shared<AudioChannel>();
    state->set_audio_sender(AudioSender(channel));
    state->start_recording();
    auto device = std::make_shared<devices::AudioDevice>(devices::AudioDevice{"Test Source"});
    AudioCapture capture(device, state, c.rate, c.channels, c.side, std::nullopt);
    const auto tone = test::sine(440.0, c.rate, c.frames * c.channels, 0.3f);
    for (std::size_t at = 0; at < tone.size(); at += c.block * c.channels)
      capture.process_audio_data(std::span(tone).subspan(at, std::min(c.block * c.channels, tone.size() - at)));
    capture.finish();

    std::vector<float> out;
    for (auto& chunk : drained(*channel)) {
      EXPECT_EQ(chunk.sample_rate, kPipelineRate);
      out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
    }
    std::size_t expected = c.frames * kPipelineRate / c.rate;
    if (c.rate != kPipelineRate) expected += StreamResampler::create(c.rate, kPipelineRate, kConverterChunk)->lead();
    if (c.side == DeviceType::Microphone) expected += TruePeakLimiter(kPipelineRate).look_ahead();
    EXPECT_EQ(out.size(), expected);
    if (c.frames * kPipelineRate / c.rate >= 480) {
      EXPECT_GT(std::sqrt(test::energy(out, out.size() - 96) / 96.0), 0.01) << "the end of the tone is missing";
    }
  }
  echo_cancel::imp::stop();
}

struct MixCase {
  double seconds;
  std::size_t mic_block;
  std::size_t sys_block;  // 0: no system audio
  double sys_start;       // seconds the system source starts after the microphone
  double sys_short;       // seconds the system source ends before the microphone
};

// Both sources of a recording through the pipeline in the order their blocks arrive, out of step by up to
// a few blocks as two devices are: the saver receives every mixed sample (as many as the longer source
// holds) and the detector's last segment reaches the end of the speech that the stop cut off.
TEST(StopDrain, ThePipelineMixesAndSegmentsTheLastPartialWindow) {
  set_vad_model_path(ENERGY_VAD_MODEL);
  echo_cancel::imp::stop();
  const MixCase cases[] = {
      {0.05, 480, 480, 0, 0},      {0.3, 441, 0, 0, 0},         {0.6, 557, 1114, 0.01, 0},
      {0.61, 1024, 1024, 0, 0},    {1.7, 7, 4800, 0.02, 0.005}, {2.0, 1114, 557, 0.015, 0},
      {6.1, 960, 1023, 0.0, 0.03}, {31.3, 2048, 512, 0.01, 0},  {65.0, 1114, 1114, 0.012, 0.01},
  };
  std::mt19937 random(11);
  for (const MixCase& m : cases) {
    SCOPED_TRACE(fmt::format("{} s, blocks of {} and {}", m.seconds, m.mic_block, m.sys_block));
    core::Runtime runtime{2};
    auto state = RecordingState::create();
    auto transcription = std::make_shared<AudioChannel>();
    auto saver = std::make_shared<AudioChannel>();
    AudioPipelineManager manager(runtime);
    state->start_recording();
    ASSERT_TRUE(manager.start(state, AudioSender(transcription), PipelineConfig{}, AudioSender(saver), std::nullopt));

    // Quiet until the last 0.4 s of the microphone, which the stop cuts off mid-word.
    const auto mic_frames = static_cast<std::size_t>(m.seconds * kPipelineRate);
    std::vector<float> mic(mic_frames, 0.0f);
    const auto loud = test::sine(300.0, kPipelineRate, std::min<std::size_t>(mic_frames, 19200), 0.3f);
    std::copy(loud.begin(), loud.end(), mic.end() - static_cast<std::ptrdiff_t>(loud.size()));
    const std::size_t sys_frames =
        m.sys_block ? static_cast<std::size_t>((m.seconds - m.sys_start - m.sys_short) * kPipelineRate) : 0;

    struct Arrival {
      double at;
      DeviceType side;
      std::size_t from, count;
    };
    std::vector<Arrival> arrivals;
    // Each block arrives up to 30 ms after it was captured; a source's own blocks keep their order.
    std::uniform_real_distribution<double> jitter(0.0, 0.03);
    auto schedule = [&](DeviceType side, std::size_t frames, std::size_t block, double start) {
      double previous = 0;
      for (std::size_t at = 0; at < frames; at += block) {
        const std::size_t n = std::min(block, frames - at);
        previous = std::max(previous, start + static_cast<double>(at + n) / kPipelineRate + jitter(random));
        arrivals.push_back({previous, side, at, n});
      }
    };
    schedule(DeviceType::Microphone, mic_frames, m.mic_block, 0.0);
    if (m.sys_block) schedule(DeviceType::System, sys_frames, m.sys_block, m.sys_start);
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    std::uint64_t id = 0;
    std::size_t mic_sent = 0, sys_sent = 0;
    for (const Arrival& a : arrivals) {
      AudioChunk chunk;
      chunk.device_type = a.side;
      chunk.chunk_id = id++;
      chunk.timestamp = a.at;
      if (a.side == DeviceType::Microphone) {
        ASSERT_EQ(a.from, mic_sent);
        chunk.samples.assign(mic.begin() + a.from, mic.begin() + a.from + a.count);
        mic_sent += a.count;
      } else {
        ASSERT_EQ(a.from, sys_sent);
        chunk.samples.assign(a.count, 0.001f);
        sys_sent += a.count;
      }
      ASSERT_TRUE(state->send_audio_chunk(std::move(chunk)));
    }
    state->stop_recording();
    manager.force_flush_and_stop();

    EXPECT_EQ(total_samples(drained(*saver)), std::max(mic_frames, sys_frames));
    const auto segments = drained(*transcription);
    ASSERT_FALSE(segments.empty()) << "the speech the stop cut off was never sent";
    const AudioChunk& last = segments.back();
    const double end_ms = last.timestamp * 1000.0 + static_cast<double>(last.samples.size()) / 16.0;
    EXPECT_NEAR(end_ms, m.seconds * 1000.0, 40.0);
  }
}

}  // namespace
}  // namespace audio::capture
