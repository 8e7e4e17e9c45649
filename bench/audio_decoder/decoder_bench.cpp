// Decoding plus conversion to 16 kHz mono of a one-hour file, in multiples of real time
// (`x_realtime`: seconds of audio per second of work). The file is made once by FFmpeg.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "audio/decoder/decoder.h"

namespace {
namespace fs = std::filesystem;

constexpr double kSeconds = 3600.0;

const fs::path& hour_file(const std::string& extension, const std::string& codec) {
  static std::map<std::string, fs::path> made;
  auto& path = made[extension];
  if (path.empty()) {
    path = fs::temp_directory_path() / ("pvln-bench-hour." + extension);
    std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=220:sample_rate=48000:duration=3600' "
        "-ac 2 -c:a " +
        codec + " " + path.string();
    if (std::system(command.c_str()) != 0) path.clear();
  }
  return path;
}

void run(benchmark::State& state, const fs::path& path) {
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  double work = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto decoded = audio::decoder::decode_audio_file_with_progress(path);
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
      return;
    }
    auto mono = decoded->to_whisper_format_with_progress();
    benchmark::DoNotOptimize(mono.data());
    work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_realtime"] = kSeconds * static_cast<double>(state.iterations()) / work;
}

void BM_DecodeHourFlac(benchmark::State& state) { run(state, hour_file("flac", "flac")); }
void BM_DecodeHourAac(benchmark::State& state) { run(state, hour_file("m4a", "aac")); }

BENCHMARK(BM_DecodeHourFlac)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DecodeHourAac)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
