/*
 * Splits, counts and cuts UTF-8 text by decoding it with ICU's U8_NEXT. Most helpers pass a small
 * callback to each_scalar, which hands over each character with its byte position so that results
 * can be sliced from the original bytes. valid_utf8 runs its own loop because it rewrites what it
 * reads.
 */
#include "whisper_engine/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>

namespace whisper_engine::text {

namespace {

// Calls f(code point, byte offset, byte length) for each scalar value; invalid bytes give U+FFFD.
template <class F>
void each_scalar(std::string_view s, F&& f) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // Moves i past the character, or past the ill-formed bytes, and makes c negative for the
    // latter.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    // A callback that returns false ends the walk early.
    if (!f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start))) return;
  }
}

bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::vector<std::string> split_words(std::string_view utf8) {
  std::vector<std::string> words;
  std::string current;
  each_scalar(utf8, [&](UChar32 c, std::size_t at, std::size_t len) {
    if (is_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before reuse.
      current.clear();
    } else {
      // Copies the source bytes, so invalid ones stay as they are.
      current.append(utf8.substr(at, len));
    }
    return true;
  });
  // Text that does not end in white space still holds its last word here.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::size_t count_scalars(std::string_view utf8) {
  std::size_t n = 0;
  each_scalar(utf8, [&](UChar32, std::size_t, std::size_t) { return ++n, true; });
  return n;
}

// Invalid sequences all arrive as U+FFFD and so count as one distinct value together.
std::size_t count_distinct_scalars(std::string_view utf8) {
  std::set<UChar32> seen;
  each_scalar(utf8, [&](UChar32 c, std::size_t, std::size_t) { return seen.insert(c), true; });
  return seen.size();
}

// For "héllo" and n = 2, end reaches byte 3, since "é" takes two bytes. An n beyond the length
// returns the whole text, and 0 returns an empty string.
std::string take_scalars(std::string_view utf8, std::size_t n) {
  std::size_t end = 0, taken = 0;
  each_scalar(utf8, [&](UChar32, std::size_t at, std::size_t len) {
    if (taken == n) return false;
    ++taken;
    end = at + len;
    return true;
  });
  return std::string(utf8.substr(0, end));
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

}  // namespace whisper_engine::text
