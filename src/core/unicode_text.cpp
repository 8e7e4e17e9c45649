/*
 * Applies ICU's character rules to UTF-8 text held in standard strings. The trimming functions and
 * cut_to_bytes return views into their argument, so the caller keeps the bytes alive; lower and
 * lossy_utf8 build new strings. Lengths are handed to ICU as 32-bit integers in most places.
 */
#include "core/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace core::unicode {

std::string_view trim_start(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    // U8_NEXT moves next past the character before it is judged; begin follows only once it proves
    // to be white space, so the first other character is kept.
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return text.substr(static_cast<std::size_t>(begin));
}

std::string_view trim_end(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    // A negative c marks a malformed sequence, which ends the trimming like any visible character.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps results equal on every machine; under Turkish rules, for example, "I"
  // would not become "i".
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    // U8_NEXT advances i, so start remembers where the valid bytes to copy begin.
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // UTF-8 text walked in place: the iterator's offsets are byte offsets.
  UErrorCode status = U_ZERO_ERROR;
  UText* walked = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // The iterator moves an offset inside a code point to its start, so the cut starts there.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // With "e" plus a combining acute (bytes 65 CC 81) and max_bytes 2, end first backs up from 2 to
  // 1. Offset 1 lies inside the user-perceived character, so preceding() gives 0 and the result is
  // empty rather than a bare "e".
  std::int32_t cut = -1;
  if (U_SUCCESS(status)) {
    characters->setText(walked, status);
    const auto at = static_cast<std::int32_t>(end);
    if (U_SUCCESS(status)) cut = characters->isBoundary(at) ? at : characters->preceding(at);
  }
  utext_close(walked);
  if (cut != icu::BreakIterator::DONE && cut >= 0) return text.substr(0, static_cast<std::size_t>(cut));
  // Without the character rules, at least no code point is split.
  return text.substr(0, end);
}

}  // namespace core::unicode
