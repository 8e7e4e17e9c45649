#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/capture/resampler.h"

// Speech and tone fixtures for the capture tests.
namespace audio::capture::test {

struct Wav {
  std::vector<float> samples;  // mono (first channel)
  std::uint32_t rate = 0;
};

// Reads a 16-bit PCM WAV file.
inline Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav wav;
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>((unsigned char)bytes[at] | ((unsigned char)bytes[at + 1] << 8));
  };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (std::uint32_t(u16(at + 2)) << 16)); };
  std::uint16_t channels = 1;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.data() + at, 4);
    std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      channels = u16(at + 10);
      wav.rate = u32(at + 12);
    } else if (id == "data") {
      if (size == 0 || size > bytes.size() - at - 8) size = static_cast<std::uint32_t>(bytes.size() - at - 8);
      for (std::size_t i = at + 8; i + 1 < at + 8 + size; i += 2u * channels)
        wav.samples.push_back(static_cast<std::int16_t>(u16(i)) / 32768.0f);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

inline std::filesystem::path resource(const char* name) {
  return std::filesystem::path(PVLN_TEST_RESOURCES_DIR) / name;
}

inline std::vector<float> at_rate(const Wav& wav, std::uint32_t rate) {
  return resample_audio(wav.samples, wav.rate, rate);
}

// Speaks the text with espeak-ng into a WAV in `folder` and returns it at `rate`.
inline std::vector<float> speak(const std::string& text, const std::filesystem::path& folder, std::uint32_t rate,
                                int words_per_minute = 160) {
  const auto file = folder / ("speech_" + std::to_string(std::hash<std::string>{}(text)) + ".wav");
  const std::string command =
      "espeak-ng -s " + std::to_string(words_per_minute) + " -w '" + file.string() + "' '" + text + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return at_rate(read_wav(file), rate);
}

inline std::vector<float> sine(double hz, std::uint32_t rate, std::size_t count, float amplitude = 0.5f,
                               double phase = 0.0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate + phase));
  return out;
}

inline double energy(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double sum = 0.0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) sum += double(x[i]) * x[i];
  return sum;
}

}  // namespace audio::capture::test
