/*
 * Supplies signals that are read from resource files, spoken by espeak-ng or computed, and
 * measures their energy. Spoken audio passes through at_rate, as recordings can, so a test gets
 * the rate it asks for. An empty result from speak means the command failed.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio/capture/resampler.h"
#include "fakes/wav.h"

// Speech and tone fixtures for the capture tests.
namespace audio::capture::test {

using fakes::read_wav;
using fakes::Wav;

inline std::filesystem::path resource(const char* name) {
  return std::filesystem::path(PVLN_TEST_RESOURCES_DIR) / name;
}

inline std::vector<float> at_rate(const Wav& wav, std::uint32_t rate) {
  return resample_audio(wav.samples, wav.rate, rate);
}

// Speaks the text with espeak-ng into a WAV in `folder` and returns it at `rate`.
inline std::vector<float> speak(const std::string& text, const std::filesystem::path& folder, std::uint32_t rate,
                                int words_per_minute = 160) {
  // Named by the text alone, so the same text at another speed overwrites the file.
  const auto file = folder / ("speech_" + std::to_string(std::hash<std::string>{}(text)) + ".wav");
  const std::string command =
      "espeak-ng -s " + std::to_string(words_per_minute) + " -w '" + file.string() + "' '" + text + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return at_rate(read_wav(file), rate);
}

// `count` is the total number of samples, so interleaved channels need frames times channels.
inline std::vector<float> sine(double hz, std::uint32_t rate, std::size_t count, float amplitude = 0.5f,
                               double phase = 0.0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate + phase));
  return out;
}

// A sum of squares, not a mean: divide by the length before taking a root for RMS. `to` is clamped
// to the size, and `from` at or past the end gives 0.
inline double energy(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double sum = 0.0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) sum += double(x[i]) * x[i];
  return sum;
}

}  // namespace audio::capture::test
