// The Parakeet path's sessions (the engine's options and tensor helpers) against bare ONNX Runtime sessions
// with default options, on the same model files and inputs: the encoder on ten seconds of features, and one
// decoder step. On the generated test models (or the real model PARVOLEN_TEST_PARAKEET_MODEL names), where
// a run is so short that the options' fixed costs are most of it, and on graphs of the real model's shape
// with random weights (target bench_parakeet_real_shape_models, which scripts/bench builds). Then the whole
// path at the real shape: ten seconds of sound to text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "parakeet_engine/model.h"
#include "parakeet_engine/ort_tensors.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using parakeet_engine::Features;

fs::path generated_dir() {
  if (const char* real = std::getenv("PARVOLEN_TEST_PARAKEET_MODEL"); real && *real) return real;
  return fs::path(PVLN_BENCH_PARAKEET_MODELS) / "tdt";
}

fs::path real_shape_dir() { return PVLN_BENCH_PARAKEET_REAL_SHAPE; }

// Ten seconds of something like speech: a voice whose pitch and loudness move at the pace of syllables,
// with noise, so that the frames differ as they would (a steady tone gives the random model one frame over
// and over, and the same choice at every step).
std::vector<float> ten_seconds() {
  std::vector<float> samples(160000);
  std::uint32_t noise = 1;
  double phase = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    phase += 2 * M_PI * (140 + 40 * std::sin(2 * M_PI * 0.7 * t)) / 16000.0;
    noise = noise * 1664525u + 1013904223u;
    const double loudness = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    samples[i] = static_cast<float>(0.2 * loudness * (std::sin(phase) + 0.5 * std::sin(3 * phase)) +
                                    0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
  }
  return samples;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

fs::path model_file(const fs::path& dir, const std::string& base) {
  return fs::exists(dir / (base + ".int8.onnx")) ? dir / (base + ".int8.onnx") : dir / (base + ".onnx");
}

struct Setup {
  parakeet_engine::Sessions engine;  // as the model opens them
  std::unique_ptr<Ort::Session> bare_encoder, bare_decoder;
  Features features;
  std::vector<float> frame;  // the encoder's first frame
  std::vector<std::int64_t> state1, state2;
  std::int32_t blank = 0;
};

// Null, with the reason in `error`, where the folder's models do not open.
Setup* setup(const fs::path& dir, std::string& error) {
  static std::map<fs::path, std::unique_ptr<Setup>> made;
  if (auto found = made.find(dir); found != made.end()) return found->second.get();
  if (!fs::exists(dir / "vocab.txt")) {
    error = "no models in " + dir.string() + " (build the target bench_parakeet_real_shape_models)";
    return nullptr;
  }
  auto s = std::make_unique<Setup>();
  auto sessions = parakeet_engine::open_sessions(dir, "decoder_joint-model", true);
  auto vocab = parakeet_engine::load_vocab(dir);
  if (!sessions || !vocab || !vocab->blank_id) {
    error = "the models in " + dir.string() + " do not open";
    return nullptr;
  }
  s->engine = std::move(*sessions);
  s->blank = *vocab->blank_id;
  auto features = parakeet_engine::run_preprocessor(*s->engine.preprocessor, ten_seconds(), {1, 160000}, {160000});
  if (!features) std::abort();
  s->features = std::move(*features);
  Ort::SessionOptions defaults;
  s->bare_encoder =
      std::make_unique<Ort::Session>(core::onnx::env(), model_file(dir, "encoder-model").c_str(), defaults);
  s->bare_decoder =
      std::make_unique<Ort::Session>(core::onnx::env(), model_file(dir, "decoder_joint-model").c_str(), defaults);
  // One frame [1, H, 1] of the encoder's [1, H, T], and zero states of the declared shapes with one row.
  auto values = s->features.values;
  auto lens = s->features.lens;
  std::vector<parakeet_engine::ort::Input> inputs;
  inputs.push_back({"audio_signal", parakeet_engine::ort::tensor(values, s->features.shape)});
  inputs.push_back({"length", parakeet_engine::ort::tensor(lens, s->features.lens_shape)});
  auto encoded = parakeet_engine::ort::run(*s->engine.encoder, inputs, {"outputs"});
  if (!encoded) std::abort();
  auto frames = parakeet_engine::ort::copy_floats((*encoded)[0], "outputs");
  if (!frames || frames->shape.size() != 3) std::abort();
  for (std::int64_t h = 0; h < frames->shape[1]; ++h)
    s->frame.push_back(frames->f[static_cast<std::size_t>(h * frames->shape[2])]);
  for (auto [name, shape] : {std::pair{"input_states_1", &s->state1}, {"input_states_2", &s->state2}}) {
    auto declared = parakeet_engine::ort::declared_shape(*s->engine.decoder, name);
    if (!declared || declared->size() != 3) std::abort();
    *shape = {(*declared)[0], 1, (*declared)[2]};
  }
  return made.emplace(dir, std::move(s)).first->second.get();
}

double encode_once(Ort::Session& session, const Features& f) {
  auto values = f.values;
  auto lens = f.lens;
  std::vector<parakeet_engine::ort::Input> inputs;
  inputs.push_back({"audio_signal", parakeet_engine::ort::tensor(values, f.shape)});
  inputs.push_back({"length", parakeet_engine::ort::tensor(lens, f.lens_shape)});
  auto start = Clock::now();
  auto out = parakeet_engine::ort::run(session, inputs, {"outputs", "encoded_lengths"});
  if (!out) std::abort();
  auto copied = parakeet_engine::ort::copy_floats((*out)[0], "outputs");
  benchmark::DoNotOptimize(copied);
  return since(start);
}

double step_once(Ort::Session& session, const Setup& s) {
  auto frame = s.frame;
  std::vector<std::int32_t> targets{s.blank}, length{1};
  std::vector<float> s1(static_cast<std::size_t>(s.state1[0] * s.state1[2]));
  std::vector<float> s2(static_cast<std::size_t>(s.state2[0] * s.state2[2]));
  std::vector<parakeet_engine::ort::Input> inputs;
  inputs.push_back(
      {"encoder_outputs", parakeet_engine::ort::tensor(frame, {1, static_cast<std::int64_t>(frame.size()), 1})});
  inputs.push_back({"targets", parakeet_engine::ort::tensor(targets, {1, 1})});
  inputs.push_back({"target_length", parakeet_engine::ort::tensor(length, {1})});
  inputs.push_back({"input_states_1", parakeet_engine::ort::tensor(s1, s.state1)});
  inputs.push_back({"input_states_2", parakeet_engine::ort::tensor(s2, s.state2)});
  auto start = Clock::now();
  auto out = parakeet_engine::ort::run(session, inputs, {"outputs", "output_states_1", "output_states_2"});
  if (!out) std::abort();
  for (std::size_t i = 0; i < out->size(); ++i)
    benchmark::DoNotOptimize(parakeet_engine::ort::copy_floats((*out)[i], "out"));
  return since(start);
}

void BM_EncoderPathVsBareSession(benchmark::State& state, fs::path (*dir)()) {
  std::string error;
  Setup* s = setup(dir(), error);
  if (!s) return state.SkipWithError(error.c_str());
  double engine_ms = 0, bare_ms = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    engine_ms += encode_once(*s->engine.encoder, s->features);
    bare_ms += encode_once(*s->bare_encoder, s->features);
    ++runs;
  }
  state.counters["engine_ms"] = engine_ms / static_cast<double>(runs);
  state.counters["bare_ms"] = bare_ms / static_cast<double>(runs);
  state.counters["ratio"] = bare_ms > 0 ? engine_ms / bare_ms : 0.0;
}
BENCHMARK_CAPTURE(BM_EncoderPathVsBareSession, generated, &generated_dir)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_EncoderPathVsBareSession, real_shape, &real_shape_dir)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0);

// A decoder step, a hundred at a time: the greedy loop runs one per emitted token or frame left.
void BM_DecoderStepPathVsBareSession(benchmark::State& state, fs::path (*dir)()) {
  std::string error;
  Setup* s = setup(dir(), error);
  if (!s) return state.SkipWithError(error.c_str());
  double engine_ms = 0, bare_ms = 0;
  std::size_t steps = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i, ++steps) {
      engine_ms += step_once(*s->engine.decoder, *s);
      bare_ms += step_once(*s->bare_decoder, *s);
    }
  }
  state.counters["engine_us"] = 1000.0 * engine_ms / static_cast<double>(steps);
  state.counters["bare_us"] = 1000.0 * bare_ms / static_cast<double>(steps);
  state.counters["ratio"] = bare_ms > 0 ? engine_ms / bare_ms : 0.0;
}
BENCHMARK_CAPTURE(BM_DecoderStepPathVsBareSession, generated, &generated_dir)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_DecoderStepPathVsBareSession, real_shape, &real_shape_dir)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Ten seconds of sound to text through the model as the engine loads it, at the real shape.
void BM_TranscribeTenSeconds(benchmark::State& state) {
  if (!fs::exists(real_shape_dir() / "vocab.txt"))
    return state.SkipWithError(
        "no models in the real-shape folder (build the target bench_parakeet_real_shape_models)");
  auto model = parakeet_engine::ParakeetModel::create(real_shape_dir(), true);
  if (!model) return state.SkipWithError("the real-shape models do not open");
  const auto samples = ten_seconds();
  double total_ms = 0, tokens = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto heard = model->transcribe_samples_biased(samples, {});
    total_ms += since(start);
    if (!heard) return state.SkipWithError("the transcription failed");
    tokens += static_cast<double>(heard->tokens.size());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = total_ms / n;
  state.counters["real_time_factor"] = total_ms / n / 10000.0;
  state.counters["tokens"] = tokens / n;
}
BENCHMARK(BM_TranscribeTenSeconds)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
