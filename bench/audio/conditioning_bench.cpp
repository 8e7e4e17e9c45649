// Cost of the capture conditioning per 10 ms block, stage by stage, on one core. Each benchmark reports
// ns per block (the time column) and `rt_share_pct`: the percentage of one core that stage needs in real
// time (100 would mean the stage alone fills the 10 ms it is given).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio/capture/conditioning.h"
#include "audio/capture/echo_canceller.h"
#include "audio/capture/mixer.h"
#include "audio/capture/resampler.h"

namespace {

using namespace audio::capture;

constexpr std::size_t kBlock = 480;  // 10 ms at 48 kHz
constexpr double kBlockNs = 10e6;

std::vector<float> speechlike(std::size_t n, std::uint32_t rate, double phase = 0.0) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    out[i] =
        static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t + phase) +
                           0.1 * std::sin(2 * std::numbers::pi * 1700 * t) * std::sin(2 * std::numbers::pi * 3 * t));
  }
  return out;
}

// Times the loop on the steady clock: the share of one core is the time per block over the block's 10 ms.
class RealTimeShare {
 public:
  explicit RealTimeShare(benchmark::State& state, double blocks_per_iteration = 1.0)
      : state_(state), blocks_(blocks_per_iteration), began_(std::chrono::steady_clock::now()) {}
  ~RealTimeShare() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const double blocks = static_cast<double>(state_.iterations()) * blocks_;
    if (blocks > 0) state_.counters["rt_share_pct"] = seconds / blocks / (kBlockNs * 1e-9) * 100.0;
  }

 private:
  benchmark::State& state_;
  double blocks_;
  std::chrono::steady_clock::time_point began_;
};

void BM_DownMixStereo(benchmark::State& state) {
  const auto mono = speechlike(kBlock, 48000);
  std::vector<float> stereo;
  for (float s : mono) stereo.insert(stereo.end(), {s, -s});
  RealTimeShare share(state);
  for (auto _ : state) benchmark::DoNotOptimize(audio_to_mono(stereo, 2));
}
BENCHMARK(BM_DownMixStereo);

// A 44.1 kHz device: 441 frames per 10 ms through the persistent converter's 512-frame chunks.
void BM_PersistentResample44k1(benchmark::State& state) {
  auto converter = StreamResampler::create(44100, 48000, 512);
  const auto input = speechlike(512 * 64, 44100);
  std::size_t at = 0;
  RealTimeShare share(state, 512.0 / 441.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter->process(std::span(input).subspan(at, 512)));
    at = (at + 512) % input.size();
  }
}
BENCHMARK(BM_PersistentResample44k1);

void BM_EchoCancel(benchmark::State& state) {
  auto processor = echo_cancel::make_webrtc_processor();
  echo_cancel::imp::install(std::make_shared<echo_cancel::imp::Session>(std::move(*processor)));
  const auto far = speechlike(48000, 48000);
  const auto near = speechlike(48000, 48000, 1.0);
  std::size_t at = 0;
  RealTimeShare share(state);
  for (auto _ : state) {
    echo_cancel::imp::feed_render(std::span(far).subspan(at, kBlock));
    benchmark::DoNotOptimize(
        echo_cancel::imp::process_capture(std::vector<float>(near.begin() + at, near.begin() + at + kBlock)));
    at = (at + kBlock) % far.size();
  }
  echo_cancel::imp::stop();
}
BENCHMARK(BM_EchoCancel);

void BM_HighPass(benchmark::State& state) {
  HighPassFilter filter;
  const auto block = speechlike(kBlock, 48000);
  RealTimeShare share(state);
  for (auto _ : state) benchmark::DoNotOptimize(filter.process(block));
}
BENCHMARK(BM_HighPass);

void BM_LoudnessNormalize(benchmark::State& state) {
  auto normalizer = LoudnessNormalizer::create(1, 48000);
  const auto block = speechlike(kBlock, 48000);
  RealTimeShare share(state);
  for (auto _ : state) benchmark::DoNotOptimize(normalizer->normalize_loudness(block));
}
BENCHMARK(BM_LoudnessNormalize);

// The microphone path end to end: down-mix, echo cancellation, high-pass, normaliser.
void BM_MicrophonePath(benchmark::State& state) {
  auto processor = echo_cancel::make_webrtc_processor();
  echo_cancel::imp::install(std::make_shared<echo_cancel::imp::Session>(std::move(*processor)));
  HighPassFilter filter;
  auto normalizer = LoudnessNormalizer::create(1, 48000);
  const auto far = speechlike(48000, 48000);
  const auto mono = speechlike(48000, 48000, 1.0);
  std::vector<float> stereo;
  for (float s : mono) stereo.insert(stereo.end(), {s, s});
  std::size_t at = 0;
  RealTimeShare share(state);
  for (auto _ : state) {
    echo_cancel::imp::feed_render(std::span(far).subspan(at, kBlock));
    auto block = audio_to_mono(std::span(stereo).subspan(at * 2, kBlock * 2), 2);
    block = echo_cancel::imp::process_capture(std::move(block));
    block = filter.process(block);
    store_raw_mic_rms(rms(block));
    benchmark::DoNotOptimize(normalizer->normalize_loudness(block));
    at = (at + kBlock) % far.size();
  }
  echo_cancel::imp::stop();
}
BENCHMARK(BM_MicrophonePath);

// Mixing and labelling one 600 ms window with audible system audio (the cross-talk search runs), per
// 10 ms of audio.
void BM_MixWindow(benchmark::State& state) {
  const auto mic = speechlike(28800, 48000);
  const auto sys = speechlike(28800, 48000, 2.0);
  store_raw_mic_rms(0.05f);
  RealTimeShare share(state, 60.0);
  for (auto _ : state) benchmark::DoNotOptimize(ProfessionalAudioMixer::mix_window(mic, sys));
}
BENCHMARK(BM_MixWindow);

}  // namespace

BENCHMARK_MAIN();
