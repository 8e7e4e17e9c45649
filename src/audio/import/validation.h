#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"

// Whether a chosen audio or video file can become a meeting, and what the import dialog shows of it.
namespace audio::import {

// In this order in the refusal text and the dialog filter.
inline constexpr std::array<std::string_view, 10> kSupportedFormats = {"mp4", "m4a", "wav", "mp3",  "flac",
                                                                       "ogg", "aac", "mkv", "webm", "wma"};
inline constexpr std::uint64_t kMaxFileSize = 21'474'836'480;  // 20 GiB

struct AudioFileInfo {
  std::string path;
  std::string filename;
  double duration_seconds = 0;
  std::uint64_t size_bytes = 0;
  std::string format;
};

core::Json to_json(const AudioFileInfo& info);

// The container's own statement of the first audio track's length, without decoding.
std::expected<double, std::string> extract_duration_from_metadata(const std::filesystem::path& path);

// Falls back to a full decode when the container does not state the length.
std::expected<AudioFileInfo, std::string> validate_audio_file(const std::filesystem::path& path);

// The final component's text after its last dot; none for "name" or ".hidden", or when not UTF-8.
std::string file_extension(const std::filesystem::path& path);

}  // namespace audio::import
