// Live transcription of a 10-minute recording of fast speech (espeak-ng at 230 words per minute, the two
// sides taking turns): how long after a speech segment ends its transcript is out, per local engine, and
// what share of one core the capture pipeline and the transcription take in real time.
//
// The pipeline (mixing, labelling, voice detection) runs over the whole recording as fast as it can; its
// process CPU time over the recording's length is its share. Its segments then go to the real
// transcription task with the engine loaded, all at once, and the time each one is done is taken from its
// "transcription-progress" event (which follows its "transcript-update" when it has text). With one worker
// taking segments strictly in order, the lag of a live recording follows exactly from those service times
// and the segments' end times: done(i) = max(end(i), done(i-1)) + service(i), lag(i) = done(i) - end(i).
// Models are random-weight stand-ins in the real formats, Whisper at the tiny and base shapes and Parakeet at
// the real model's shape (PARVOLEN_TEST_WHISPER_MODEL and PARVOLEN_TEST_PARAKEET_MODEL name real ones).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "audio/capture/mixer.h"
#include "audio/capture/pipeline.h"
#include "audio/capture/silero_runner.h"
#include "audio/transcription/live_transcription.h"
#include "core/log.h"
#include "core/runtime.h"
#include "fakes/parakeet_folder.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "recording_road/road_speech.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using audio::AudioChannel;
using audio::AudioChunk;

constexpr double kRecordingSeconds = 600.0;
constexpr double kTurnGap = 0.6;             // a fast exchange: just over the detector's 400 ms redemption
constexpr std::size_t kCaptureBlock = 4800;  // 100 ms at 48 kHz

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Keeps the moment each worker report arrived.
class TimingShell : public app::testing::StubShell {
 public:
  void emit(const std::string& name, const core::Json& payload) override {
    if (name != "transcription-progress") return;
    std::lock_guard lock(mutex_);
    done_.push_back({payload.value("chunks_completed", 0ull), Clock::now()});
  }
  std::vector<std::pair<std::uint64_t, Clock::time_point>> done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Clock::time_point>> done_;
};

struct Recording {
  std::vector<float> mic, system;  // 48 kHz, kRecordingSeconds long
};

struct Segmented {
  std::vector<AudioChunk> segments;
  double pipeline_cpu_share = 0;
};

// Private HOME/XDG folders for the engines' files and the speech, removed at exit.
const fs::path& work_dir() {
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static Folder folder = [] {
    std::string pattern = (fs::temp_directory_path() / "pvln-live-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    for (const char* sub : {"home", "data", "config", "run", "speech"}) fs::create_directories(root / sub);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    return Folder{root};
  }();
  return folder.path;
}

const Recording& recording() {
  static Recording r = [] {
    const std::vector<std::string> sentences = {
        "The budget review moves to Thursday afternoon.",
        "Can you send the slides before lunch?",
        "Marketing wants a shorter launch plan and a clear owner for each task.",
        "We shipped the new release to every customer last week.",
        "Support answered nearly two thousand questions this month.",
        "Let us check the numbers again tomorrow morning.",
    };
    std::vector<std::vector<float>> spoken;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      auto s = recording_road::speak(work_dir() / "speech", "fast-" + std::to_string(i), sentences[i], 230);
      if (!s) std::abort();
      spoken.push_back(std::move(*s));
    }
    Recording out;
    const auto total = static_cast<std::size_t>(kRecordingSeconds * recording_road::kTrackRate);
    out.mic.assign(total, 0.0f);
    out.system.assign(total, 0.0f);
    const auto gap = static_cast<std::size_t>(kTurnGap * recording_road::kTrackRate);
    std::size_t at = gap;
    for (std::size_t turn = 0;; ++turn) {
      const auto& line = spoken[turn % spoken.size()];
      if (at + line.size() + gap > total) break;
      auto& side = turn % 2 ? out.system : out.mic;
      std::copy(line.begin(), line.end(), side.begin() + static_cast<std::ptrdiff_t>(at));
      at += line.size() + gap;
    }
    return out;
  }();
  return r;
}

float rms(const float* samples, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return n ? static_cast<float>(std::sqrt(sum / static_cast<double>(n))) : 0.0f;
}

// The capture side's blocks through the pipeline, as the two streams hand them over.
Segmented segment(core::Runtime& runtime) {
  const Recording& r = recording();
  auto raw = std::make_shared<AudioChannel>();
  auto out = std::make_shared<AudioChannel>();
  auto pipeline =
      audio::capture::AudioPipeline::create(raw, audio::AudioSender(out), audio::capture::RecordingState::create(),
                                            audio::capture::PipelineConfig{}, runtime);
  if (!pipeline) std::abort();
  const double cpu0 = process_cpu_seconds();
  std::uint64_t id = 0;
  for (std::size_t at = 0; at + kCaptureBlock <= r.mic.size(); at += kCaptureBlock) {
    const double t = static_cast<double>(at) / recording_road::kTrackRate;
    audio::capture::store_raw_mic_rms(rms(r.mic.data() + at, kCaptureBlock));
    for (auto side : {audio::DeviceType::System, audio::DeviceType::Microphone}) {
      const auto& source = side == audio::DeviceType::Microphone ? r.mic : r.system;
      AudioChunk chunk;
      chunk.samples.assign(source.begin() + static_cast<std::ptrdiff_t>(at),
                           source.begin() + static_cast<std::ptrdiff_t>(at + kCaptureBlock));
      chunk.device_type = side;
      chunk.chunk_id = id++;
      chunk.timestamp = t;
      (*pipeline)->process_chunk(std::move(chunk));
    }
  }
  (*pipeline)->flush_remaining_audio();
  Segmented result;
  result.pipeline_cpu_share = (process_cpu_seconds() - cpu0) / kRecordingSeconds;
  while (auto s = out->try_recv()) result.segments.push_back(std::move(*s));
  return result;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

// The generated test model, whose encoder passes every sample on as a frame (a decoder step per sample), and
// graphs of the real model's shape with random weights (target bench_parakeet_real_shape_models).
fs::path test_model() { return fs::path(PVLN_BENCH_PARAKEET_MODELS) / "razed"; }
fs::path real_shape() { return PVLN_BENCH_PARAKEET_REAL_SHAPE; }

using EngineMaker = std::optional<audio::transcription::TranscriptionEngine> (*)(app::AppHandle&);

// One engine per size for the run; a real model (PARVOLEN_TEST_WHISPER_MODEL) stands in for both.
template <int kState>
std::optional<audio::transcription::TranscriptionEngine> whisper(app::AppHandle&) {
  static std::shared_ptr<whisper_engine::WhisperEngine> engine =
      []() -> std::shared_ptr<whisper_engine::WhisperEngine> {
    fs::path dir = work_dir() / ("whisper-" + std::to_string(kState));
    fs::create_directories(dir);
    if (const char* real = std::getenv("PARVOLEN_TEST_WHISPER_MODEL"); real && *real)
      fs::copy_file(real, dir / "ggml-bench.bin", fs::copy_options::overwrite_existing);
    else
      whisper_engine_test::write_tiny_model(dir / "ggml-bench.bin", 1,
                                            kState == whisper_engine_test::kTinyShape.n_state
                                                ? whisper_engine_test::kTinyShape
                                                : whisper_engine_test::kBaseShape);
    auto e = std::make_shared<whisper_engine::WhisperEngine>(dir);
    e->discover_models();
    if (!e->load_model("bench")) return nullptr;
    return e;
  }();
  if (!engine) return std::nullopt;
  return audio::transcription::TranscriptionEngine{engine};
}

// One Parakeet engine for the run, on the folder `source` gives; a real model (PARVOLEN_TEST_PARAKEET_MODEL)
// stands in for both.
template <fs::path (*source_folder)()>
std::optional<audio::transcription::TranscriptionEngine> parakeet(app::AppHandle& app) {
  static std::shared_ptr<parakeet_engine::ParakeetEngine> engine =
      [&app]() -> std::shared_ptr<parakeet_engine::ParakeetEngine> {
    const std::string name = "razed-azurar-pro-int8";
    const char* real = std::getenv("PARVOLEN_TEST_PARAKEET_MODEL");
    const fs::path source = real && *real ? fs::path(real) : source_folder();
    if (!fs::exists(source / "vocab.txt")) return nullptr;
    fakes::install_parakeet_folder(work_dir() / "data" / "com.parvolen.app" / "models", source, name);
    parakeet_engine::set_models_directory(app);
    if (!parakeet_engine::parakeet_init()) return nullptr;
    auto e = parakeet_engine::engine();
    if (!e) return nullptr;
    e->discover_models();
    // The process has one Parakeet engine: the folder's files have just changed under the model it holds.
    e->unload_model();
    if (!e->load_model(name)) return nullptr;
    return e;
  }();
  if (!engine) return std::nullopt;
  return audio::transcription::TranscriptionEngine{engine};
}

void BM_LiveTranscriptionLag(benchmark::State& state, EngineMaker make_engine) {
  core::log::set_max_level(core::log::Level::warn);
  audio::capture::set_vad_model_path(fs::path(PVLN_TEST_RESOURCES_DIR) / "silero_vad_v5.onnx");
  core::Runtime runtime(2);
  core::set_runtime(&runtime);
  TimingShell shell;
  app::AppHandle app(shell, runtime);
  auto engine = make_engine(app);
  if (!engine) {
    state.SkipWithError("the engine's model did not load");
    core::set_runtime(nullptr);
    return;
  }
  audio::transcription::testing::set_engine_override(
      [engine](app::AppHandle&) -> std::expected<audio::transcription::TranscriptionEngine, std::string> {
        return *engine;
      });

  std::vector<double> lags;
  double pipeline_share = 0, transcription_share = 0, segments = 0;
  for (auto _ : state) {
    Segmented cut = segment(runtime);
    std::vector<double> ends;
    for (auto& s : cut.segments)
      ends.push_back(s.timestamp + static_cast<double>(s.samples.size()) / static_cast<double>(s.sample_rate));
    const std::size_t before = shell.done().size();
    auto input = std::make_shared<AudioChannel>();
    for (auto& s : cut.segments) input->send(std::move(s));
    input->close();
    const auto t0 = Clock::now();
    const double cpu0 = process_cpu_seconds();
    auto task = audio::transcription::start_transcription_task(app, input);
    task->wait();
    transcription_share += (process_cpu_seconds() - cpu0) / kRecordingSeconds;
    pipeline_share += cut.pipeline_cpu_share;
    segments += static_cast<double>(ends.size());

    // Service time of each reported segment; one the worker skipped without a report adds to the next.
    auto done = shell.done();
    double finished = 0, previous_wall = 0;
    for (std::size_t k = before; k < done.size(); ++k) {
      const double wall = std::chrono::duration<double>(done[k].second - t0).count();
      const std::size_t index = static_cast<std::size_t>(done[k].first) - 1;
      if (index >= ends.size()) continue;
      finished = std::max(ends[index], finished) + (wall - previous_wall);
      previous_wall = wall;
      lags.push_back(finished - ends[index]);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  audio::transcription::testing::set_engine_override(nullptr);
  core::set_runtime(nullptr);
  const double n = static_cast<double>(state.iterations());
  state.counters["lag_p50_ms"] = percentile(lags, 0.50) * 1000.0;
  state.counters["lag_p95_ms"] = percentile(lags, 0.95) * 1000.0;
  state.counters["segments"] = segments / n;
  state.counters["pipeline_cpu_share"] = pipeline_share / n;
  state.counters["transcription_cpu_share"] = transcription_share / n;
}

BENCHMARK_CAPTURE(BM_LiveTranscriptionLag, whisper_tiny, &whisper<whisper_engine_test::kTinyShape.n_state>)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveTranscriptionLag, whisper_base, &whisper<whisper_engine_test::kBaseShape.n_state>)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveTranscriptionLag, parakeet, &parakeet<&test_model>)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveTranscriptionLag, parakeet_real_shape, &parakeet<&real_shape>)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
