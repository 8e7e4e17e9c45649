#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Meeting media for the windows' players, by address ("/media/audio?path=<file>") instead of through a
// command, so a long recording is streamed in ranges and never crosses the bridge as JSON.
namespace platform::shell::media {

inline constexpr std::string_view kAudioPath = "/media/audio";

// Decides which requested files may be served; the core admits only files inside a meeting folder it
// knows. Without one nothing is served.
using Admission = std::function<bool(const std::filesystem::path& file)>;
void set_admission(Admission admission);

// The file a request names when it may be served: an existing regular file, by its canonical path.
std::optional<std::filesystem::path> admitted_file(std::string_view requested);

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range of a file of `size` bytes; nullopt for a range that the
// file cannot satisfy or a header of another form (several ranges included).
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

std::string content_type(const std::filesystem::path& file);

}  // namespace platform::shell::media
