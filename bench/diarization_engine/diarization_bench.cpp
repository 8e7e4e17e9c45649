// One hour of audio (alternating tones) through the speaker model's front end, its streaming inference and
// post-processing, and through the clustering pipeline, each as a multiple of real time; and how much
// memory the front end's features of an hour take at their peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>

#include "diarization_engine/clustering.h"
#include "diarization_engine/sortformer.h"

namespace {

namespace fs = std::filesystem;
using namespace diarization_engine;

const fs::path kModels = PVLN_BENCH_DIARIZATION_MODELS;
// Sets both the length of the audio and the numerator of every x_realtime figure, so the two
// cannot drift apart: a pass of 36 seconds gives 3600 / 36 = 100.
constexpr double kSeconds = 3600.0;

// Built at the first call and shared by all three benchmarks: 57,600,000 float samples, about 230
// MB that stay allocated until the process ends.
const std::vector<float>& hour() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(static_cast<std::size_t>(kSeconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Integer division numbers the five-second blocks of 80,000 samples: even blocks sound at
      // 300 Hz, odd ones at 2500 Hz, so sample 80,000 starts the first high tone.
      const double hz = (i / (5 * 16000)) % 2 == 0 ? 300.0 : 2500.0;
      out[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / 16000.0));
    }
    return out;
  }();
  return samples;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The high-water mark of the whole process, which Linux gives in KiB. It never falls when memory
// is freed.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Features(benchmark::State& state) {
  const auto bank = sortformer::model_filterbank();
  const auto& samples = hour();
  // Taken after hour() has built the samples, so they are not counted as the features' memory.
  const long before = max_rss_kib();
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto features = sortformer::log_mel_features(samples, bank);
    elapsed = seconds_since(start);
    benchmark::DoNotOptimize(features);
  }
  state.counters["x_realtime"] = kSeconds / elapsed;
  // Only growth beyond the earlier peak shows up here, so this benchmark has to run before the
  // model benchmarks, whose own peaks would hide it.
  state.counters["peak_MB"] = static_cast<double>(max_rss_kib() - before) / 1024.0;
}

void Streaming(benchmark::State& state) {
  auto model = sortformer::Sortformer::with_config(kModels / "sortformer_small.onnx", 2, {});
  if (!model) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  double elapsed = 0.0;
  std::size_t turns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto raw = model->predict_raw(hour(), 16000, 1);
    if (!raw) {
      state.SkipWithError(raw.error().c_str());
      return;
    }
    // Post-processing consumes the probabilities by move, and the time is read after it, so the
    // figure covers inference and post-processing together.
    turns = sortformer::post_process(model->post_config(), std::move(raw->probabilities), raw->samples).size();
    elapsed = seconds_since(start);
  }
  state.counters["x_realtime"] = kSeconds / elapsed;
  state.counters["turns"] = static_cast<double>(turns);
}

void Clustering(benchmark::State& state) {
  // The models are loaded outside the timed loop, so x_realtime covers processing alone.
  auto pipeline = clustering::Pipeline::open(kModels / "segmentation.onnx", kModels / "embedding.onnx", 2, {});
  if (!pipeline) {
    state.SkipWithError(pipeline.error().c_str());
    return;
  }
  double elapsed = 0.0;
  std::size_t turns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = (*pipeline)->process(hour());
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    turns = result->size();
    elapsed = seconds_since(start);
  }
  state.counters["x_realtime"] = kSeconds / elapsed;
  state.counters["turns"] = static_cast<double>(turns);
}

// Benchmarks run in the order registered here. One iteration each is enough for the counters,
// since elapsed keeps only the last pass.
BENCHMARK(Features)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Streaming)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Clustering)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
