// Real-time factor of the engine's transcription path against whisper.cpp's own whisper_full on the same
// model, audio and decoding parameters, timed alternately in one run. Reported: both real-time factors
// (processing seconds per audio second) and their ratio, the engine's overhead. The model is
// PARVOLEN_TEST_WHISPER_MODEL when set, otherwise a random-weight model in the real layout.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/hardware_profile.h"
#include "fakes/wav.h"
#include "whisper_engine/context_settings.h"
#include "whisper_engine/full_params.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void BM_TranscriptionRealTimeFactor(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("pvln-whisper-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path model = dir / "ggml-bench.bin";
  if (const char* real = std::getenv("PARVOLEN_TEST_WHISPER_MODEL"); real && *real)
    fs::copy_file(real, model);
  else
    whisper_engine_test::write_tiny_model(model);

  auto samples = fakes::read_wav(fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav").samples;
  const double audio_seconds = samples.size() / 16000.0;
  whisper_engine::WhisperEngine engine(dir);
  engine.discover_models();
  if (auto loaded = engine.load_model("bench"); !loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  auto settings = whisper_engine::context_settings_for(core::HardwareProfile::detect());
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = settings.use_gpu;
  cparams.flash_attn = settings.flash_attention;
  whisper_context* baseline = whisper_init_from_file_with_params(model.c_str(), cparams);
  whisper_engine::backend::Decoding decoding{settings.beam_size, std::string("en"), false, std::nullopt};
  whisper_full_params params = whisper_engine::backend::full_params(decoding);

  double engine_seconds = 0, baseline_seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto text = engine.transcribe_audio(samples, "en");
    auto t1 = Clock::now();
    int status = whisper_full(baseline, params, samples.data(), static_cast<int>(samples.size()));
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(status);
    engine_seconds += std::chrono::duration<double>(t1 - t0).count();
    baseline_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_rtf"] = engine_seconds / n / audio_seconds;
  state.counters["whisper_full_rtf"] = baseline_seconds / n / audio_seconds;
  state.counters["ratio"] = baseline_seconds > 0 ? engine_seconds / baseline_seconds : 0;
  whisper_free(baseline);
  fs::remove_all(dir);
}
BENCHMARK(BM_TranscriptionRealTimeFactor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
