// Encoder run time through the engine's session (its options and tensor helpers) against a bare ONNX Runtime
// session with default options, on the same model file and the same features. Reports the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "parakeet_engine/model.h"
#include "parakeet_engine/ort_tensors.h"

namespace {

namespace fs = std::filesystem;
using parakeet_engine::Features;

fs::path model_dir() {
  if (const char* real = std::getenv("PARVOLEN_TEST_PARAKEET_MODEL"); real && *real) return real;
  return fs::path(PVLN_BENCH_PARAKEET_MODELS) / "tdt";
}

struct Setup {
  std::unique_ptr<Ort::Session> engine_encoder;
  std::unique_ptr<Ort::Session> bare_encoder;
  Features features;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    auto dir = model_dir();
    auto pre = parakeet_engine::init_session(dir, "nemo128", false);
    auto enc = parakeet_engine::init_session(dir, "encoder-model", true);
    if (!pre || !enc) std::abort();
    // Ten seconds of a low tone.
    std::vector<float> samples(160000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.01f * static_cast<float>(i % 100) / 100.0f;
    auto features = parakeet_engine::run_preprocessor(**pre, samples, {1, 160000}, {160000});
    if (!features) std::abort();
    out.features = std::move(*features);
    out.engine_encoder = std::move(*enc);
    fs::path file =
        fs::exists(dir / "encoder-model.int8.onnx") ? dir / "encoder-model.int8.onnx" : dir / "encoder-model.onnx";
    Ort::SessionOptions defaults;
    out.bare_encoder = std::make_unique<Ort::Session>(core::onnx::env(), file.c_str(), defaults);
    return out;
  }();
  return s;
}

double run_once(Ort::Session& session, const Features& f) {
  auto values = f.values;
  auto lens = f.lens;
  std::vector<parakeet_engine::ort::Input> inputs;
  inputs.push_back({"audio_signal", parakeet_engine::ort::tensor(values, f.shape)});
  inputs.push_back({"length", parakeet_engine::ort::tensor(lens, f.lens_shape)});
  auto start = std::chrono::steady_clock::now();
  auto out = parakeet_engine::ort::run(session, inputs, {"outputs", "encoded_lengths"});
  if (!out) std::abort();
  auto copied = parakeet_engine::ort::copy_floats((*out)[0], "outputs");
  benchmark::DoNotOptimize(copied);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_EncoderPathVsBareSession(benchmark::State& state) {
  auto& s = setup();
  double engine_ms = 0, bare_ms = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    engine_ms += run_once(*s.engine_encoder, s.features);
    bare_ms += run_once(*s.bare_encoder, s.features);
    ++runs;
  }
  state.counters["engine_ms"] = engine_ms / static_cast<double>(runs);
  state.counters["bare_ms"] = bare_ms / static_cast<double>(runs);
  state.counters["ratio"] = bare_ms > 0 ? engine_ms / bare_ms : 0.0;
}
BENCHMARK(BM_EncoderPathVsBareSession)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
