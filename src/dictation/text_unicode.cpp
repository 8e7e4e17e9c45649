/*
 * Decodes, classifies and upper-cases UTF-8 text through ICU, taking byte offsets from the caller
 * and using 32-bit indices inside.
 */
#include "dictation/text_unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace dictation::text {

UChar32 code_point_at(std::string_view text, std::size_t at, std::size_t* next) {
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // U8_NEXT reads the first byte without a bounds check, so `at` must be below the size. It moves
  // i past the character and sets c negative for an ill-formed sequence.
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  if (next) *next = static_cast<std::size_t>(i);
  return c;
}

UChar32 last_code_point(std::string_view text) {
  if (text.empty()) return -1;
  std::int32_t i = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_PREV(text.data(), 0, i, c);
  return c;
}

bool numeric(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string upper(std::string_view character) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), static_cast<std::int32_t>(character.size())))
      .toUpper()
      .toUTF8String(out);
  return out;
}

// The text with its first character upper-cased.
std::string capitalize_first(std::string_view text) {
  // Decoding needs a first byte, so empty text leaves early. For "ßa" next is 2, upper gives "SS"
  // and the result is "SSa".
  if (text.empty()) return {};
  std::size_t next = 0;
  code_point_at(text, 0, &next);
  return upper(text.substr(0, next)) + std::string(text.substr(next));
}

}  // namespace dictation::text
