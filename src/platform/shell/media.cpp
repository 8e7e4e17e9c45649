/*
 * Decides which file a media request gets, which bytes of it and under which content type. A path
 * passes through admitted_file(), which settles it to one canonical regular file and then asks the
 * callback stored by set_admission(). That callback is shared between threads and guarded by a
 * mutex; parse_range() and content_type() keep no state.
 */
#include "platform/shell/media.h"

#include <charconv>
#include <mutex>

#include "core/text.h"

namespace platform::shell::media {
namespace fs = std::filesystem;
namespace {

std::mutex& admission_mutex() {
  static std::mutex mutex;
  return mutex;
}

Admission& admission_slot() {
  static Admission admission;
  return admission;
}

// Takes digits only: an empty text, a sign, a trailing character or a value beyond 64 bits gives
// nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void set_admission(Admission admission) {
  std::lock_guard lock(admission_mutex());
  admission_slot() = std::move(admission);
}

std::optional<fs::path> admitted_file(std::string_view requested) {
  if (requested.empty()) return std::nullopt;
  std::error_code ec;
  // Canonical first, so "..", links and doubled separators cannot lead the check somewhere else.
  fs::path file = fs::canonical(fs::path(requested), ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // Copied under the lock and called after it, so a slow callback does not hold up set_admission()
  // or other requests.
  Admission admission;
  {
    std::lock_guard lock(admission_mutex());
    admission = admission_slot();
  }
  if (!admission || !admission(file)) return std::nullopt;
  return file;
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  const auto dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return std::nullopt;
  const auto first = header.substr(0, dash);
  const auto last = header.substr(dash + 1);
  if (first.empty()) {
    auto suffix = number(last);
    if (!suffix || *suffix == 0 || size == 0) return std::nullopt;
    // With size 1000, "bytes=-300" gives offset 700 and length 300; "bytes=-5000" gives the whole
    // file.
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  auto start = number(first);
  // Also refuses every start in an empty file, so `size - 1` below cannot wrap around.
  if (!start || *start >= size) return std::nullopt;
  std::uint64_t end = size - 1;
  if (!last.empty()) {
    auto given = number(last);
    if (!given || *given < *start) return std::nullopt;
    end = std::min(*given, size - 1);
  }
  // Both ends count: "bytes=0-99" is 100 bytes.
  return ByteRange{*start, end - *start + 1};
}

std::string content_type(const fs::path& file) {
  const std::string extension = core::text::ascii_lower(file.extension().string());
  if (extension == ".mp4" || extension == ".m4a") return "audio/mp4";
  if (extension == ".wav") return "audio/wav";
  if (extension == ".mp3") return "audio/mpeg";
  if (extension == ".flac") return "audio/flac";
  if (extension == ".ogg") return "audio/ogg";
  if (extension == ".aac") return "audio/aac";
  if (extension == ".webm") return "audio/webm";
  if (extension == ".mkv") return "video/x-matroska";
  if (extension == ".wma") return "audio/x-ms-wma";
  return "application/octet-stream";
}

}  // namespace platform::shell::media
