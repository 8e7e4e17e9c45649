/*
 * Walks UTF-8 text by code point with ICU's macros, which move a byte index forward and stay
 * within the given length. The functions share no state, and empty text is valid, holds no white
 * space and cuts to nothing.
 */
#include "core/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace core::utf8 {

bool is_valid(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    // U8_NEXT sets a negative value for an ill-formed sequence.
    if (c < 0) return false;
  }
  return true;
}

bool contains_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t end = 0;
  // Stops at the end of short text; "aé" cut to 2 gives 3 bytes.
  for (std::size_t n = 0; n < count && end < length; ++n) U8_FWD_1(bytes, end, length);
  return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace core::utf8
