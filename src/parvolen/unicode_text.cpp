/*
 * Strips Unicode white space from both ends of UTF-8 text by narrowing the view, without copying.
 */
#include "parvolen/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace parvolen::unicode_text {

std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // ICU gives a negative value for an ill-formed sequence; it stops the trim and stays in the
    // text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  // Stopping at start makes an all-white text come out empty.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace parvolen::unicode_text
