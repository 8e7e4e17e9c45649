#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/url.h"

namespace app {
class AppHandle;
}

// A web link becomes a meeting: yt-dlp downloads its audio into a temporary folder, and the file import job
// takes it from there.
namespace audio::import {

inline constexpr std::size_t kMaxUrlBytes = 2048;
inline constexpr std::size_t kMaxTitleCharacters = 200;
inline constexpr auto kWatchdogPeriod = std::chrono::milliseconds(250);
inline constexpr auto kSilenceLimit = std::chrono::seconds(120);
inline constexpr auto kDownloadLimit = std::chrono::seconds(7200);
inline constexpr auto kTitleLookupLimit = std::chrono::seconds(30);

// The link as typed, trimmed and parsed; the failure is the sentence shown to the user.
std::expected<core::url::Url, std::string> validate_url(std::string_view input);

std::vector<std::string> ytdlp_args(const core::url::Url& url, const std::filesystem::path& output_folder,
                                    const std::optional<std::filesystem::path>& ffmpeg);
std::vector<std::string> ytdlp_title_args(const core::url::Url& url);

// What one line of yt-dlp's output means, recognised by the markers its command line asks it to print.
struct ProgressLine {
  float percent;  // 0..100
};
struct TitleLine {
  std::string title;
};
struct FileLine {
  std::string path;
};
using OutputLine = std::variant<std::monostate, ProgressLine, TitleLine, FileLine>;
OutputLine parse_output_line(std::string_view line);

// The meeting's name: the given title, yt-dlp's, the link's host or "Import", the first not empty; at most
// 200 characters.
std::string meeting_title(const std::optional<std::string>& given, const std::optional<std::string>& found,
                          const core::url::Url& url);

// Why the watchdog ends a download at a tick, if it does.
std::optional<std::string> watchdog_verdict(bool cancelled, std::chrono::steady_clock::duration since_activity,
                                            std::chrono::steady_clock::duration since_start);

struct Downloaded {
  std::filesystem::path file;
  std::optional<std::string> title;
};
struct DownloadHooks {
  std::function<void(std::uint32_t percent, const std::string& message)> progress;
  std::function<bool()> cancelled;
  const core::Clock* clock = &core::system_clock();
};
// Runs yt-dlp until it ends, reporting its progress, and finds the audio file it wrote into `folder`.
std::expected<Downloaded, std::string> download_audio(const std::filesystem::path& executable,
                                                      const core::url::Url& url, const std::filesystem::path& folder,
                                                      const std::optional<std::filesystem::path>& ffmpeg,
                                                      const DownloadHooks& hooks);

// The page's title as yt-dlp reads it, or none (time-out, no title, a tool that would not run).
std::optional<std::string> fetch_title(const std::filesystem::path& executable, const core::url::Url& url);

struct UrlImportArgs {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> provider;
};

// The commands: the first takes the import slot and starts the download and import on the blocking pool.
std::expected<core::Json, std::string> start_url_import(app::AppHandle& app, UrlImportArgs args);
std::expected<core::Json, std::string> fetch_url_title(std::string_view url);

}  // namespace audio::import
