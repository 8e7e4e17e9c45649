// What an import does before any model runs, the way the import runs it: the file checked as the import
// dialog checks it, decoded and converted to 16 kHz mono into the import's sample store (memory, then a
// scratch file), voice detection with the real Silero model over the store and the work list filled as
// segments are found.
// - BM_ImportHourBeforeTranscription: an hour of speech (jfk.wav looped, stereo 48 kHz AAC), in multiples of
//   real time (`x_realtime`: seconds of audio per second of work), each stage on its own and all together.
// - BM_CheckThenImportDecodes/<format>: ten minutes of speech in each format; `decodes_per_file` counts how
//   often the file was decoded by the check and the import together (an MP3's length is read without one).
// - BM_LongSilentWavBeforeTranscription: a 3 GB WAV of silence (sparse, 4.3 hours at 48 kHz stereo), with
//   the process's peak resident memory during it (`peak_rss_mb`), its memory before (`idle_rss_mb`) and the
//   growth (`above_idle_mb`), which is bounded by the processors' conversion windows, not by the length.
// - BM_VoiceDetectionInParts/<parts>: voice detection alone over a long signal (3 hours of jfk.wav's speech
//   in pieces of 1-10 s with pauses of 0.05-7 s; PVLN_BENCH_VAD_HOURS sets another length) kept in the
//   import's sample store, in one part and side by side in several: `vad_seconds` until the last segment
//   (when the first chunk can go to the engine), `first_segment_seconds`, `x_realtime`, the seams handed
//   over and the seconds run twice at them, and against the one part's segments: `same_segments` (1 when
//   the count agrees), `exact_share` (segments equal to the sample) and `largest_shift_ms`.
// The inputs are made once by FFmpeg (or written, for the sparse WAV) in the temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/capture/vad.h"
#include "audio/decoder/decoder.h"
#include "audio/import/batch.h"
#include "audio/import/sample_store.h"
#include "audio/import/validation.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kModel = fs::path(PVLN_TEST_RESOURCES_DIR) / "silero_vad_v5.onnx";

// `seconds` of jfk.wav looped, encoded by FFmpeg with `options` into the temporary folder (once).
fs::path speech_file(const std::string& name, double seconds, const std::string& options) {
  fs::path out = fs::temp_directory_path() / ("pvln-bench-import-" + name);
  if (fs::exists(out)) return out;
  const std::string command = "ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i '" +
                              (fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav").string() + "' -t " +
                              std::to_string(seconds) + " " + options + " " + out.string();
  if (std::system(command.c_str()) != 0) {
    fs::remove(out);
    return {};
  }
  return out;
}

// A 16-bit stereo 48 kHz WAV of `bytes` of samples whose data is a hole: digital silence that takes no disk.
fs::path sparse_wav(std::uint32_t bytes) {
  fs::path out = fs::temp_directory_path() / "pvln-bench-import-silence-3g.wav";
  std::error_code ec;
  if (fs::exists(out, ec) && fs::file_size(out, ec) == std::uintmax_t{bytes} + 44) return out;
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  auto le = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) file.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  file << "RIFF";
  le(36 + bytes, 4);
  file << "WAVEfmt ";
  le(16, 4);
  le(1, 2);
  le(2, 2);
  le(48000, 4);
  le(48000 * 4, 4);
  le(4, 2);
  le(16, 2);
  file << "data";
  le(bytes, 4);
  file.close();
  fs::resize_file(out, std::uintmax_t{bytes} + 44, ec);
  if (ec || !file) return {};
  return out;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// VmRSS or VmHWM of this process in MB.
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::atof(line.c_str() + std::string_view(key).size()) / 1024.0;
  return 0;
}
// Starts the peak (VmHWM) again from the memory used now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Stages {
  double decode = 0, vad = 0;
  std::size_t segments = 0, entries = 0;
  bool spilled = false;
};

// Decode into the store, then voice detection over it into the work list, as the import runs them.
std::expected<Stages, std::string> before_transcription(const fs::path& file, const fs::path& scratch) {
  Stages stages;
  auto start = Clock::now();
  audio::import::SampleStore signal(scratch);
  auto converted = audio::decoder::stream_to_whisper_format_with_progress(file, signal);
  if (!converted) return std::unexpected(converted.error());
  stages.decode = since(start);
  stages.spilled = signal.on_disk();
  start = Clock::now();
  audio::import::WorkList work(scratch);
  auto found = audio::import::detect_speech(
      signal, [](std::uint32_t, std::size_t) { return true; },
      [&](audio::SpeechSegment&& segment) { return work.add(std::move(segment)); });
  if (!found) return std::unexpected(found.error());
  stages.vad = since(start);
  stages.segments = *found;
  stages.entries = work.size();
  return stages;
}

fs::path scratch_folder() {
  fs::path folder = fs::temp_directory_path() / "pvln-bench-import-scratch";
  fs::create_directories(folder);
  return folder;
}

void BM_ImportHourBeforeTranscription(benchmark::State& state) {
  const fs::path file = speech_file("hour.m4a", 3600, "-ac 2 -ar 48000 -c:a aac");
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  double decode = 0, vad = 0;
  Stages last;
  for (auto _ : state) {
    auto stages = before_transcription(file, scratch_folder());
    if (!stages) {
      state.SkipWithError(stages.error().c_str());
      return;
    }
    decode += stages->decode;
    vad += stages->vad;
    last = *stages;
  }
  const double audio = 3600.0 * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = audio / (decode + vad);
  state.counters["decode_x_realtime"] = audio / decode;
  state.counters["vad_x_realtime"] = audio / vad;
  state.counters["segments"] = static_cast<double>(last.segments);
  state.counters["work_entries"] = static_cast<double>(last.entries);
}
BENCHMARK(BM_ImportHourBeforeTranscription)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

struct Format {
  const char* name;
  const char* options;
};
constexpr Format kFormats[] = {
    {"ten.mp3", "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k"},
    {"ten.m4a", "-ac 2 -ar 48000 -c:a aac"},
    {"ten.wav", "-ac 2 -ar 48000 -c:a pcm_s16le"},
    {"ten.flac", "-ac 1 -ar 16000 -c:a flac"},
    {"ten.ogg", "-ac 2 -ar 48000 -c:a libopus"},
    {"ten.webm", "-ac 2 -ar 48000 -c:a libopus -f webm"},
};

void BM_CheckThenImportDecodes(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  state.SetLabel(format.name);
  const fs::path file = speech_file(format.name, 600, format.options);
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  std::uint64_t decodes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto before = audio::decoder::files_decoded();
    const auto start = Clock::now();
    auto checked = audio::import::validate_audio_file(file);
    if (!checked) {
      state.SkipWithError(checked.error().c_str());
      return;
    }
    auto stages = before_transcription(file, scratch_folder());
    if (!stages) {
      state.SkipWithError(stages.error().c_str());
      return;
    }
    seconds += since(start);
    decodes += audio::decoder::files_decoded() - before;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["decodes_per_file"] = static_cast<double>(decodes) / runs;
  state.counters["x_realtime"] = 600.0 * runs / seconds;
}
BENCHMARK(BM_CheckThenImportDecodes)
    ->DenseRange(0, std::size(kFormats) - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_LongSilentWavBeforeTranscription(benchmark::State& state) {
  constexpr std::uint32_t kBytes = 3'000'000'000u;
  const double audio = kBytes / (48000.0 * 4);
  const fs::path file = sparse_wav(kBytes);
  if (file.empty()) {
    state.SkipWithError("the sparse WAV could not be written");
    return;
  }
  double seconds = 0, idle = 0, peak = 0;
  bool spilled = false;
  for (auto _ : state) {
    idle = status_mb("VmRSS:");
    reset_peak();
    const auto start = Clock::now();
    auto stages = before_transcription(file, scratch_folder());
    if (!stages) {
      state.SkipWithError(stages.error().c_str());
      return;
    }
    seconds += since(start);
    peak = status_mb("VmHWM:");
    spilled = stages->spilled;
  }
  state.counters["x_realtime"] = audio * static_cast<double>(state.iterations()) / seconds;
  state.counters["idle_rss_mb"] = idle;
  state.counters["peak_rss_mb"] = peak;
  state.counters["above_idle_mb"] = peak - idle;
  state.counters["scratch_file"] = spilled ? 1 : 0;
}
BENCHMARK(BM_LongSilentWavBeforeTranscription)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The long signal of BM_VoiceDetectionInParts, made once per run.
audio::import::SampleStore& long_speech() {
  static audio::import::SampleStore store(scratch_folder());
  static const bool made = [] {
    auto wav = audio::decoder::decode_audio_file_with_progress(fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav", {});
    if (!wav) return false;
    const std::vector<float> jfk = wav->to_whisper_format_with_progress({});
    const char* hours = std::getenv("PVLN_BENCH_VAD_HOURS");
    const auto total = static_cast<std::size_t>((hours && *hours ? std::atof(hours) : 3.0) * 3600 * 16000);
    std::mt19937 random(196);
    std::vector<float> block;
    for (std::size_t made = 0; made < total;) {
      block.clear();
      const auto length = std::uniform_int_distribution<std::size_t>(16000, 160000)(random);
      const auto start = std::uniform_int_distribution<std::size_t>(0, jfk.size() - length - 1)(random);
      block.insert(block.end(), jfk.begin() + static_cast<std::ptrdiff_t>(start),
                   jfk.begin() + static_cast<std::ptrdiff_t>(start + length));
      block.resize(block.size() + std::uniform_int_distribution<std::size_t>(800, 112000)(random), 0.0f);
      block.resize(std::min(block.size(), total - made));
      if (!store.append(block)) return false;
      made += block.size();
    }
    return true;
  }();
  static_cast<void>(made);
  return store;
}

struct Detection {
  std::vector<audio::SpeechSegment> segments;  // times only
  audio::capture::VadPartsReport report;
  double seconds = 0, first = 0;
};

std::expected<Detection, std::string> detect_in(audio::import::SampleStore& signal, unsigned parts) {
  Detection d;
  const auto start = Clock::now();
  auto found = audio::capture::detect_speech_segments(
      signal.size(),
      [&](std::size_t from, std::size_t count,
          std::vector<float>& buffer) -> std::expected<std::span<const float>, std::string> {
        auto read = signal.read(from, count, buffer);
        if (read.size() != count) return std::unexpected(signal.error());
        return read;
      },
      [](std::uint32_t, std::size_t) { return true; },
      [&](audio::SpeechSegment&& segment) -> std::expected<void, std::string> {
        if (d.segments.empty()) d.first = since(start);
        segment.samples = {};
        d.segments.push_back(std::move(segment));
        return {};
      },
      kModel, {.workers = parts}, &d.report);
  if (!found) return std::unexpected(found.error());
  d.seconds = since(start);
  return d;
}

void BM_VoiceDetectionInParts(benchmark::State& state) {
  auto& signal = long_speech();
  if (signal.size() == 0) {
    state.SkipWithError("could not make the signal");
    return;
  }
  static std::optional<Detection> single;
  const auto parts = static_cast<unsigned>(state.range(0));
  Detection d;
  for (auto _ : state) {
    auto done = detect_in(signal, parts);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      return;
    }
    d = std::move(*done);
  }
  if (parts == 1) single = d;
  const double audio = static_cast<double>(signal.size()) / 16000;
  state.counters["vad_seconds"] = d.seconds;
  state.counters["first_segment_seconds"] = d.first;
  state.counters["x_realtime"] = audio / d.seconds;
  state.counters["parts"] = static_cast<double>(d.report.parts);
  state.counters["handovers"] = static_cast<double>(d.report.handovers);
  state.counters["seconds_run_twice"] = static_cast<double>(d.report.overlap_windows) * 512 / 16000;
  state.counters["segments"] = static_cast<double>(d.segments.size());
  if (single && parts > 1) {
    const bool same = single->segments.size() == d.segments.size();
    std::size_t exact = 0;
    double shift = 0;
    for (std::size_t i = 0; same && i < d.segments.size(); ++i) {
      const auto& a = single->segments[i];
      const auto& b = d.segments[i];
      exact += a.start_timestamp_ms == b.start_timestamp_ms && a.end_timestamp_ms == b.end_timestamp_ms;
      shift = std::max({shift, std::abs(a.start_timestamp_ms - b.start_timestamp_ms),
                        std::abs(a.end_timestamp_ms - b.end_timestamp_ms)});
    }
    state.counters["same_segments"] = same ? 1 : 0;
    state.counters["exact_share"] = same ? static_cast<double>(exact) / static_cast<double>(d.segments.size()) : 0;
    state.counters["largest_shift_ms"] = shift;
  }
}
BENCHMARK(BM_VoiceDetectionInParts)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("PARVOLEN_VAD_MODEL", kModel.c_str(), 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
