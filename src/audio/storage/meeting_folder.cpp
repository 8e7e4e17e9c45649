/*
 * Turns a meeting's name and start time into a folder on disk, and finds the audio file in such a
 * folder later on. create_meeting_folder drives the first part: it asks meeting_folder_name for a
 * name that fits the disk's limit, which in turn has sanitize_filename replace what a file name
 * cannot hold. The text helpers walk UTF-8 through decode, so bytes that are not valid UTF-8 pass
 * through one at a time. find_meeting_audio stands apart and only reads the disk.
 */
#include "audio/storage/meeting_folder.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/unicode_text.h"

namespace audio::storage::audio_processing {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "app_lib::audio::audio_processing";

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes; a byte that starts no valid sequence counts alone
  bool valid;
};

// Reads the code point at `i`, which must be inside `s`. The bytes C3 A9 give (0x03 << 6) | 0x29 =
// 0xE9 with length 2. On failure the length is still 1, so a caller that adds it moves on and
// keeps the byte.
CodePoint decode(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > s.size()) return {0, 1, false};
  // Strips the length marker from the lead byte: 0x7F shifted by 2, 3 or 4 leaves masks of 0x1F,
  // 0x0F and 0x07.
  char32_t value = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0, 1, false};
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return {value, length, true};
}

bool is_replaced(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The file system's longest name in bytes, never more than the common limit (a folder copied to another
// disk keeps its name).
std::size_t name_limit(const fs::path& folder) {
  // pathconf answers -1 on an error or where there is no limit; that, like a limit under 64, falls
  // back to kMaxNameBytes.
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit >= 64 ? std::min<std::size_t>(static_cast<std::size_t>(limit), kMaxNameBytes) : kMaxNameBytes;
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const CodePoint cp = decode(name, i);
    // Tabs and line breaks count as control characters here, so they are already "_" when the trim
    // below runs: "\tA" becomes "_A".
    if (cp.valid && is_replaced(cp.value))
      replaced.push_back('_');
    else
      replaced.append(name.substr(i, cp.length));
    i += cp.length;
  }
  // Trim white space at both ends, code point by code point.
  std::size_t begin = 0;
  while (begin < replaced.size()) {
    const CodePoint cp = decode(replaced, begin);
    if (!cp.valid || !is_white_space(cp.value)) break;
    begin += cp.length;
  }
  // `end` moves only past characters that are not white space, so inner spaces stay: " a b " ends
  // with begin 1 and end 4. A name of white space alone gives an empty string.
  std::size_t end = begin;
  for (std::size_t i = begin; i < replaced.size();) {
    const CodePoint cp = decode(replaced, i);
    i += cp.length;
    if (!cp.valid || !is_white_space(cp.value)) end = i;
  }
  return replaced.substr(begin, end - begin);
}

std::string meeting_folder_name(std::string_view meeting_name, std::chrono::system_clock::time_point at,
                                std::size_t max_bytes) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "_%Y-%m-%d_%H-%M", &utc);
  const std::string_view suffix = stamp;
  const std::string name = sanitize_filename(meeting_name);
  // The stamp takes 17 bytes, so a limit of 255 leaves 238 for the name. The test keeps the
  // unsigned subtraction from wrapping; with no room the stamp stands alone.
  const std::size_t room = max_bytes > suffix.size() ? max_bytes - suffix.size() : 0;
  // Trimmed after the cut, since the cut may fall right behind a space.
  return std::string(core::unicode::trim_end(core::unicode::cut_to_bytes(name, room))) + stamp;
}

std::expected<fs::path, std::string> create_meeting_folder(const fs::path& recordings_folder,
                                                           std::string_view meeting_name, bool with_checkpoints,
                                                           const core::Clock& clock) {
  // Read once, so that every try in the loop below carries the same stamp.
  const auto at = clock.system_now();
  std::error_code ec;
  fs::create_directories(recordings_folder, ec);
  if (ec) return std::unexpected(ec.message());
  const std::size_t limit = name_limit(recordings_folder);
  fs::path folder;
  // create_directory reports whether it made the folder, so two recordings racing for one name still get
  // a folder each.
  for (int n = 1;; ++n) {
    const std::string count = n == 1 ? std::string() : fmt::format("_{}", n);
    // The count is taken off the limit first: with 255 bytes, "_2" leaves 253 for the name and
    // stamp.
    folder = recordings_folder / (meeting_folder_name(meeting_name, at, limit - count.size()) + count);
    if (fs::create_directory(folder, ec)) break;
    // False without an error means the directory was already there, and the next number is tried;
    // a real error ends the loop.
    if (ec) return std::unexpected(ec.message());
  }
  if (with_checkpoints) {
    // IncrementalAudioSaver::create refuses a meeting folder that lacks this directory.
    fs::create_directory(folder / ".checkpoints", ec);
    if (ec) return std::unexpected(ec.message());
    core::log::info(kTarget, "Created meeting folder with checkpoints: {}", folder.string());
  } else {
    core::log::info(kTarget, "Created meeting folder without checkpoints: {}", folder.string());
  }
  return folder;
}

}  // namespace audio::storage::audio_processing

namespace audio::storage {

std::optional<std::filesystem::path> find_meeting_audio(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  static constexpr std::string_view kNames[] = {"audio.mp4", "audio.m4a",     "audio.wav", "audio.mp3",  "audio.flac",
                                                "audio.ogg", "recording.mp4", "audio.mkv", "audio.webm", "audio.wma"};
  static constexpr std::string_view kExtensions[] = {"flac", "webm", "mp4", "m4a", "wav",
                                                     "mp3",  "ogg",  "aac", "mkv", "wma"};
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return std::nullopt;
  for (std::string_view name : kNames) {
    fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  // Directory order is the file system's; sorted, so the same folder always gives the same file.
  std::vector<fs::path> files;
  // An error while listing ends the loop, and the files gathered before it still count.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string extension = it->path().extension().string();
    // The extension comes with its dot, so a size under 2 means there is none or only the dot.
    if (extension.size() < 2) continue;
    extension = core::text::ascii_lower(extension.substr(1));
    if (std::ranges::find(kExtensions, extension) != std::end(kExtensions)) files.push_back(it->path());
  }
  if (files.empty()) return std::nullopt;
  // The smallest path wins whatever its extension: "a.wav" goes before "b.mp3".
  return *std::ranges::min_element(files);
}

}  // namespace audio::storage
