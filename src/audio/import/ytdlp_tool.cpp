/*
 * Keeps a copy of yt-dlp in a folder and returns its path, fetching or renewing it when due.
 * ensure_ytdlp runs prepare under a lock; prepare uses state.json to decide whether the release
 * must be asked, compares the published SHA-256 with the recorded one, and installs a download
 * only if its digest matches. The state is written after the install, so it describes the program
 * in place. If a request fails, an installed copy is still used.
 */
#include "audio/import/ytdlp_tool.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/hashing.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unicode_text.h"

namespace audio::import {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::audio::url_import";
constexpr const char* kDefaultRelease = "https://github.com/yt-dlp/yt-dlp/releases/latest/download";
// Given to each request separately, so the checksum list and the program each have their own
// limit.
constexpr auto kRequestLimit = std::chrono::seconds(300);

std::string release_base() {
  // A variable that is unset or empty means the default. The base serves both the checksum list
  // and the program, and its trailing slashes go because callers add their own before the file
  // name.
  const char* configured = std::getenv("PARVOLEN_YTDLP_RELEASE_URL");
  std::string base = configured && *configured ? configured : kDefaultRelease;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned number;
  // it becomes 0 instead.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::expected<std::string, std::string> fetch(const std::string& url) {
  core::http::Request request;
  request.url = url;
  request.timeout = kRequestLimit;
  auto response = core::http::send(request);
  if (!response) return std::unexpected(response.error().message);
  // An HTTP error still arrives as a response, so its page must be turned into a failure here, or
  // it would pass for the checksum list or the program.
  if (response->status >= 400 && response->status <= 599)
    return std::unexpected(fmt::format("HTTP status {} {} for url ({})", response->status, response->reason, url));
  return std::move(response->body);
}

bool is_hex_digest(std::string_view token) {
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  if (token.size() != 64) return false;
  for (char c : token)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::expected<void, std::string> install(const fs::path& dir, const fs::path& executable, const std::string& bytes) {
  // The bytes go to a neighbouring ".part" file that is renamed at the end, so an interrupted
  // write never leaves half a program under the real name. Being in the same folder keeps the
  // rename within one file system.
  const fs::path part = dir / (std::string(kYtdlpName) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only when they reach the disk; flushing first lets the check below
    // see that. The block then closes the stream before the rename.
    out.flush();
    if (!out) return std::unexpected(fmt::format("Failed to write {}", part.string()));
  }
  std::error_code ec;
  // A program in the application's private data folder: only the user runs it.
  fs::permissions(part, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(fmt::format("Failed to set permissions on {}: {}", part.string(), ec.message()));
  fs::rename(part, executable, ec);
  if (ec) return std::unexpected(fmt::format("Failed to rename {}: {}", part.string(), ec.message()));
  return {};
}

std::expected<fs::path, std::string> prepare(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create {}: {}", dir.string(), ec.message()));
  const fs::path executable = dir / kYtdlpName;
  const ToolState state = read_state(dir);
  const bool installed = fs::is_regular_file(executable, ec);

  const std::uint64_t now = now_secs();
  // The first test also protects the subtraction: with checked_at 1000 and the clock set back to
  // 900, the unsigned difference would wrap. Such a state counts as fresh. At exactly
  // kRecheckSeconds the release is asked again.
  if (installed && (state.checked_at >= now || now - state.checked_at < kRecheckSeconds)) return executable;

  const std::string base = release_base();
  auto list = fetch(base + "/SHA2-256SUMS");
  if (!list) {
    // Only a first install depends on the network. With a copy in place the old state stays
    // unwritten, so the next call tries the check again.
    if (!installed) return std::unexpected(fmt::format("Could not download the link downloader: {}", list.error()));
    core::log::warn(kTarget, "yt-dlp update check failed, using the installed copy: {}", list.error());
    return executable;
  }
  auto listed = parse_sha256sums(core::unicode::lossy_utf8(*list), kYtdlpName);
  // Unlike a failed request, a list without this entry is an error even when a copy is installed.
  if (!listed) return std::unexpected(fmt::format("The yt-dlp release lists no checksum for {}", kYtdlpName));
  // An unchanged release costs only the list; renewing the time puts off the next check. The
  // digest alone is not enough: if the program is gone, it is downloaded again.
  if (installed && *listed == state.sha256) {
    write_state(dir, ToolState{state.sha256, now_secs()});
    return executable;
  }

  core::log::info(kTarget, "Downloading yt-dlp ({})", kYtdlpName);
  auto bytes = fetch(base + "/" + kYtdlpName);
  if (!bytes) {
    if (!installed) return std::unexpected(fmt::format("Could not download the link downloader: {}", bytes.error()));
    core::log::warn(kTarget, "yt-dlp update download failed, using the installed copy: {}", bytes.error());
    return executable;
  }
  // Nothing downloaded is written, let alone run, before its digest matches the list.
  const std::string computed = core::hashing::to_hex(core::hashing::sha256(*bytes));
  if (computed != *listed)
    return std::unexpected(
        fmt::format("The downloaded yt-dlp failed its checksum check (expected {}, got {})", *listed, computed));
  // A failed install returns before the state is written, so the new digest is never recorded for
  // a program that was not put in place.
  if (auto done = install(dir, executable, *bytes); !done) return std::unexpected(done.error());
  write_state(dir, ToolState{*listed, now_secs()});
  core::log::info(kTarget, "yt-dlp ready at {}", executable.string());
  return executable;
}

}  // namespace

// Only names the folder; prepare creates it.
std::expected<fs::path, std::string> tool_dir() { return core::paths::app_data_dir() / "tools" / "yt-dlp"; }

std::expected<fs::path, std::string> ensure_ytdlp(const fs::path& dir) {
  // Two preparations at once would write one ".part" file and one state file between them.
  static std::mutex preparing;
  // A caller that waited here reads the state the first one wrote, and after a successful check
  // normally returns without a request.
  std::lock_guard lock(preparing);
  return prepare(dir);
}

std::optional<std::string> parse_sha256sums(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const auto nl = list.find('\n');
    // Without a newline, find gives npos and substr takes the rest, so a last line without a line
    // end is read too.
    std::string_view line = list.substr(0, nl);
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    // Two words are enough, the digest and the file name. A carriage return counts as white space,
    // so Windows line ends do not stick to the name.
    while (tokens.size() < 2 && i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const std::size_t begin = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > begin) tokens.push_back(line.substr(begin, i - begin));
    }
    if (tokens.size() < 2) continue;
    // Checksum lists mark binary mode with a star before the name: "<digest> *yt-dlp" is matched
    // as "yt-dlp".
    std::string_view file = tokens[1];
    while (file.starts_with('*')) file.remove_prefix(1);
    // The whole name must match, so "yt-dlp" does not pick the line of "yt-dlp.exe". A matching
    // name without a proper digest is skipped and the search goes on.
    if (file != name || !is_hex_digest(tokens[0])) continue;
    return core::text::ascii_lower(tokens[0]);
  }
  return std::nullopt;
}

// A state file that is missing, is not valid JSON, lacks a key or holds a wrong type gives a
// default state, not an error.
ToolState read_state(const fs::path& dir) {
  auto text = core::files::read_all(dir / "state.json");
  if (!text) return {};
  try {
    const auto value = core::Json::parse(*text);
    if (!value.is_object() || !value.contains("sha256") || !value.contains("checked_at")) return {};
    return ToolState{value.at("sha256").get<std::string>(), value.at("checked_at").get<std::uint64_t>()};
  } catch (const core::Json::exception&) {
    return {};
  }
}

// Replaces the whole file; read_state accepts it only with both keys present.
void write_state(const fs::path& dir, const ToolState& state) {
  const core::Json value{{"sha256", state.sha256}, {"checked_at", state.checked_at}};
  std::ofstream out(dir / "state.json", std::ios::binary | std::ios::trunc);
  out << core::to_compact(value);
}

}  // namespace audio::import
