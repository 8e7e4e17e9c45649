// Decoding plus conversion to 16 kHz mono of a one-hour file, in multiples of real time
// (`x_realtime`: seconds of audio per second of work), beside FFmpeg's own single-threaded decode and
// conversion of the same file in the same run (`ffmpeg_x_realtime`, and `vs_ffmpeg` = ours / FFmpeg's).
// The conversion runs on several cores and FFmpeg on one, so the processor time of both is reported too
// (`cpu_vs_ffmpeg` = FFmpeg's / ours): on a machine whose cores are all busy, that is the ratio to expect.
// The file is made once by FFmpeg and kept in the temporary folder for later runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
    std::error_code ec;
    if (fs::file_size(path, ec) > 0 && !ec) return path;
    // Written under another name first so that an interrupted run leaves no half file to be reused.
    const fs::path partial = fs::temp_directory_path() / ("pvln-bench-hour.partial." + extension);
    std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=220:sample_rate=48000:duration=3600' "
        "-ac 2 -c:a " +
        codec + " " + partial.string();
    if (std::system(command.c_str()) != 0)
      path.clear();
    else
      fs::rename(partial, path);
  }
  return path;
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_of_ffmpeg(const fs::path& path) {
  const std::string command =
      "ffmpeg -nostdin -loglevel error -threads 1 -i " + path.string() + " -ac 1 -ar 16000 -f f32le -y /dev/null";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(benchmark::State& state, const fs::path& path) {
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  double baseline = 0, baseline_cpu = 0;
  double work = 0, work_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double children = cpu_seconds(RUSAGE_CHILDREN);
    baseline += seconds_of_ffmpeg(path);
    baseline_cpu += cpu_seconds(RUSAGE_CHILDREN) - children;
    state.ResumeTiming();
    const double own = cpu_seconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    auto converted = audio::decoder::decode_to_whisper_format_with_progress(path);
    if (!converted) {
      state.SkipWithError(converted.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(converted->samples.data());
    work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    work_cpu += cpu_seconds(RUSAGE_SELF) - own;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["x_realtime"] = kSeconds * runs / work;
  if (baseline > 0) {
    state.counters["ffmpeg_x_realtime"] = kSeconds * runs / baseline;
    state.counters["vs_ffmpeg"] = baseline / work;
    state.counters["cpu_vs_ffmpeg"] = baseline_cpu / work_cpu;
  }
}

void BM_DecodeHourFlac(benchmark::State& state) { run(state, hour_file("flac", "flac")); }
void BM_DecodeHourAac(benchmark::State& state) { run(state, hour_file("m4a", "aac")); }

BENCHMARK(BM_DecodeHourFlac)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DecodeHourAac)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
