// What an import does before any model runs, on a one-hour file: decoding with conversion to 16 kHz mono (one
// stream, as the import runs it), voice detection with the real Silero model and the work list (long segments
// cut at silence), in multiples of real time (`x_realtime`: seconds of audio per second of work), each stage
// on its own and all together.
// The file is speech (jfk.wav) looped for an hour as stereo 48 kHz AAC, made once by FFmpeg.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/capture/vad.h"
#include "audio/decoder/decoder.h"
#include "audio/import/batch.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 3600.0;
const fs::path kModel = fs::path(PVLN_TEST_RESOURCES_DIR) / "silero_vad_v5.onnx";

const fs::path& hour_of_speech() {
  static const fs::path path = [] {
    fs::path out = fs::temp_directory_path() / "pvln-bench-import-hour.m4a";
    if (fs::exists(out)) return out;
    const std::string command = "ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i '" +
                                (fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav").string() +
                                "' -t 3600 -ac 2 -ar 48000 -c:a aac " + out.string();
    if (std::system(command.c_str()) != 0) out.clear();
    return out;
  }();
  return path;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ImportHourBeforeTranscription(benchmark::State& state) {
  if (hour_of_speech().empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  double decode = 0, vad = 0, split = 0;
  std::size_t segments = 0, entries = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto mono = audio::decoder::decode_to_whisper_format_with_progress(hour_of_speech());
    if (!mono) {
      state.SkipWithError(mono.error().c_str());
      return;
    }
    decode += since(start);
    start = Clock::now();
    auto found = audio::capture::detect_speech_segments(
        mono->samples, [](std::uint32_t, std::size_t) { return true; }, kModel);
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    vad += since(start);
    start = Clock::now();
    auto work = audio::import::build_work_list(*found);
    benchmark::DoNotOptimize(work.data());
    split += since(start);
    segments = found->size();
    entries = work.size();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["x_realtime"] = kSeconds * runs / (decode + vad + split);
  state.counters["decode_x_realtime"] = kSeconds * runs / decode;
  state.counters["vad_x_realtime"] = kSeconds * runs / vad;
  state.counters["split_x_realtime"] = kSeconds * runs / split;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["work_entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_ImportHourBeforeTranscription)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
