#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fakes {

struct Wav {
  std::vector<float> samples;  // the first channel
  std::uint32_t rate = 0;
};

// Reads a 16-bit PCM WAV file, skipping chunks other than "fmt " and "data". A data chunk whose size is 0 or
// larger than the file (as a streaming writer leaves it) runs to the end of the file.
inline Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav wav;
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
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
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }
  return wav;
}

}  // namespace fakes
