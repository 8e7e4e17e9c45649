#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

// The mono 16-bit PCM WAV files a recording writes as they grow ("audio_system.wav", the pending mix). Their
// header is rewritten as the data grows, so a process killed at any moment leaves a file that plays; a file
// left by an older writer (a header of zeros) or killed between data and header is repaired from its length.
namespace audio::storage::wav {

inline constexpr std::size_t kHeaderSize = 44;
using Header = std::array<unsigned char, kHeaderSize>;

// The header of `samples` samples at `rate`; sizes past the 32-bit fields are capped there.
Header header(std::uint32_t rate, std::uint64_t samples);

// Clamped to -1…1, scaled by 32767 and cut toward zero.
std::int16_t to_pcm(float sample);

struct Repair {
  bool changed = false;
  std::uint64_t samples = 0;  // what the file holds afterwards
};
// Makes the header describe every whole sample on disk and cuts a half sample off the end. Only a header of
// zeros or one of this writer's own shape at `rate` is rewritten; a file shorter than a header becomes an
// empty track. Any other file is left alone and reported.
std::expected<Repair, std::string> repair(const std::filesystem::path& file, std::uint32_t rate);

}  // namespace audio::storage::wav
