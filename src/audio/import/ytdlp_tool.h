#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// yt-dlp is not expected on the machine: the release's Linux build is downloaded into the tool folder,
// accepted only when its SHA-256 digest matches the release's checksum list, and looked at again at most
// once a day. An installed copy keeps working when the network does not.
namespace audio::import {

inline constexpr const char* kYtdlpName = "yt-dlp_linux";
inline constexpr std::uint64_t kRecheckSeconds = 86'400;

struct ToolState {
  std::string sha256;  // lower-case hex of the installed executable, empty when unknown
  std::uint64_t checked_at = 0;
};

// <application data>/tools/yt-dlp.
std::expected<std::filesystem::path, std::string> tool_dir();
// The path of a verified executable in `dir`, fetching it (or a newer release) when due. Preparations in
// this process run one at a time.
std::expected<std::filesystem::path, std::string> ensure_ytdlp(const std::filesystem::path& dir);

// The digest the checksum list gives for `name`, lower-cased; none when no line qualifies.
std::optional<std::string> parse_sha256sums(std::string_view list, std::string_view name);
// A missing or malformed "state.json" reads as the empty state.
ToolState read_state(const std::filesystem::path& dir);
void write_state(const std::filesystem::path& dir, const ToolState& state);

}  // namespace audio::import
