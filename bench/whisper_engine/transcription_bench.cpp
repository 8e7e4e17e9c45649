// Real-time factor of the engine's transcription path against whisper.cpp's own whisper_full on the same
// model, audio and decoding parameters, timed alternately in one run, at the tiny and base sizes. Reported
// per size: both real-time factors (processing seconds per audio second) and their ratio, the engine's
// overhead; then whisper_full's real-time factor at 1, 2, 4 and all hardware threads beside the count the
// engine runs with (the hardware profile's count), and how far that count is from the fastest. The models are
// random-weight ones in the real layout and shapes; PARVOLEN_TEST_WHISPER_MODEL names a real one instead.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/hardware_profile.h"
#include "fakes/wav.h"
#include "whisper_engine/context_settings.h"
#include "whisper_engine/full_params.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Size { kTiny, kBase };

const char* real_model() {
  const char* real = std::getenv("PARVOLEN_TEST_WHISPER_MODEL");
  return real && *real ? real : nullptr;
}

// A real model has one size of its own: it is measured once, in the tiny row.
bool skipped(benchmark::State& state, Size size) {
  if (!real_model() || size == kTiny) return false;
  state.SkipWithError("PARVOLEN_TEST_WHISPER_MODEL is measured in the size:0 row");
  return true;
}

// One model folder per size for the whole run, removed at exit.
const fs::path& model_dir(Size size) {
  struct Folders {
    std::map<Size, fs::path> paths;
    ~Folders() {
      std::error_code ec;
      for (auto& [_, path] : paths) fs::remove_all(path, ec);
    }
  };
  static Folders folders;
  if (auto it = folders.paths.find(size); it != folders.paths.end()) return it->second;
  fs::path dir = fs::temp_directory_path() /
                 ("pvln-whisper-bench-" + std::to_string(::getpid()) + (size == kTiny ? "-tiny" : "-base"));
  fs::create_directories(dir);
  if (real_model())
    fs::copy_file(real_model(), dir / "ggml-bench.bin", fs::copy_options::overwrite_existing);
  else
    whisper_engine_test::write_tiny_model(
        dir / "ggml-bench.bin", 1, size == kTiny ? whisper_engine_test::kTinyShape : whisper_engine_test::kBaseShape);
  return folders.paths.emplace(size, dir).first->second;
}

const std::vector<float>& speech() {
  static const std::vector<float> samples = fakes::read_wav(fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav").samples;
  return samples;
}

struct Baseline {
  whisper_context* context = nullptr;
  whisper_engine::backend::Decoding decoding;
  explicit Baseline(const fs::path& model) {
    auto settings = whisper_engine::context_settings_for(core::HardwareProfile::detect());
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = settings.use_gpu;
    cparams.flash_attn = settings.flash_attention;
    context = whisper_init_from_file_with_params(model.c_str(), cparams);
    decoding = {settings.beam_size, std::string("en"), false, std::nullopt, static_cast<int>(settings.threads)};
  }
  ~Baseline() { whisper_free(context); }
  Baseline(const Baseline&) = delete;
  Baseline& operator=(const Baseline&) = delete;
  double seconds(int threads) {
    whisper_full_params params = whisper_engine::backend::full_params(decoding);
    if (threads > 0) params.n_threads = threads;
    // A state of its own per run, as the engine has: a reused one carries the last run's decoders along.
    const auto t0 = Clock::now();
    whisper_state* state = whisper_init_state(context);
    const int status =
        whisper_full_with_state(context, state, params, speech().data(), static_cast<int>(speech().size()));
    whisper_free_state(state);
    benchmark::DoNotOptimize(status);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

void BM_TranscriptionRealTimeFactor(benchmark::State& state) {
  const auto size = static_cast<Size>(state.range(0));
  if (skipped(state, size)) return;
  const fs::path& dir = model_dir(size);
  const double audio_seconds = static_cast<double>(speech().size()) / 16000.0;
  whisper_engine::WhisperEngine engine(dir);
  engine.discover_models();
  if (auto loaded = engine.load_model("bench"); !loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  Baseline baseline(dir / "ggml-bench.bin");

  // One run of each before timing: the first run of a context pays for memory the later ones reuse.
  benchmark::DoNotOptimize(engine.transcribe_audio(speech(), "en"));
  baseline.seconds(0);
  double engine_seconds = 0, baseline_seconds = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    // Which one runs first alternates, so that neither always finds the caches as the other left them.
    const bool baseline_first = round++ % 2 == 1;
    if (baseline_first) baseline_seconds += baseline.seconds(0);
    auto t0 = Clock::now();
    auto text = engine.transcribe_audio(speech(), "en");
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(text);
    if (!baseline_first) baseline_seconds += baseline.seconds(0);
    engine_seconds += std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_rtf"] = engine_seconds / n / audio_seconds;
  state.counters["whisper_full_rtf"] = baseline_seconds / n / audio_seconds;
  state.counters["ratio"] = baseline_seconds > 0 ? engine_seconds / baseline_seconds : 0;
}
BENCHMARK(BM_TranscriptionRealTimeFactor)
    ->ArgName("size")
    ->Arg(kTiny)
    ->Arg(kBase)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

// The counts are interleaved inside each iteration so that a change of the machine's load touches all alike.
void BM_ThreadCounts(benchmark::State& state) {
  const auto size = static_cast<Size>(state.range(0));
  if (skipped(state, size)) return;
  const fs::path& dir = model_dir(size);
  const double audio_seconds = static_cast<double>(speech().size()) / 16000.0;
  Baseline baseline(dir / "ggml-bench.bin");
  if (!baseline.context) {
    state.SkipWithError("the model did not load");
    return;
  }
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int chosen = whisper_engine::backend::full_params(baseline.decoding).n_threads;
  std::vector<int> counts = {1, 2, 4, all, chosen};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::map<int, double> seconds;
  for (auto _ : state) {
    double total = 0;
    for (int threads : counts) {
      const double took = baseline.seconds(threads);
      seconds[threads] += took;
      total += took;
    }
    state.SetIterationTime(total);
  }
  const double n = static_cast<double>(state.iterations());
  double best = 0;
  for (auto& [threads, took] : seconds) {
    const double rtf = took / n / audio_seconds;
    state.counters["rtf_" + std::to_string(threads) + "t"] = rtf;
    if (best == 0 || rtf < best) best = rtf;
  }
  state.counters["chosen_threads"] = chosen;
  state.counters["chosen_vs_best"] = seconds[chosen] / n / audio_seconds / best;
}
BENCHMARK(BM_ThreadCounts)
    ->ArgName("size")
    ->Arg(kTiny)
    ->Arg(kBase)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
