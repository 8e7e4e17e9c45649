#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Finds the FFmpeg program once per process, installing one into ~/.local/bin when none is found and a
// download source is configured.
namespace audio::storage::ffmpeg {

// Where the search looks; the process's own values by default, other folders in tests.
struct SearchRoots {
  std::optional<std::filesystem::path> executable_dir;
  std::string search_path;  // PATH
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> resources_dir;

  static SearchRoots of_process();
};

// A ZIP archive of an FFmpeg build and the SHA-256 digest (64 hex digits) it must have.
struct DownloadSource {
  std::string url;
  std::string sha256;

  // From PARVOLEN_FFMPEG_DOWNLOAD_URL and PARVOLEN_FFMPEG_SHA256; nothing when either is unset.
  static std::optional<DownloadSource> configured();
};

// What a user without FFmpeg is told to do: this build installs none by itself unless a download source is
// configured, and the search above has then already tried it.
inline constexpr std::string_view kInstallHint = "on Debian and Ubuntu: sudo apt install ffmpeg";
inline constexpr std::string_view kMissingToSave =
    "FFmpeg not found. Please install FFmpeg to save recordings (on Debian and Ubuntu: sudo apt install ffmpeg).";
inline constexpr std::string_view kMissingToRecover =
    "FFmpeg not found. Please install FFmpeg to recover audio (on Debian and Ubuntu: sudo apt install ffmpeg).";

// The process-wide answer, searched on first use; a "none" stays like a path.
std::optional<std::filesystem::path> find_ffmpeg_path();

// The search itself: beside the executable, PATH, ~/.local/bin, the working directory, the resources
// folder, then the installation. Only regular executable files count.
std::optional<std::filesystem::path> find_ffmpeg_path_internal(const SearchRoots& roots,
                                                               const std::optional<DownloadSource>& source);

// Downloads, verifies and unpacks FFmpeg into <home>/.local/bin; the path of the installed program.
std::expected<std::filesystem::path, std::string> install_ffmpeg(const SearchRoots& roots,
                                                                 const std::optional<DownloadSource>& source);

}  // namespace audio::storage::ffmpeg
