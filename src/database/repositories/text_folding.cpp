/*
 * Reads UTF-8 with ICU to lower-case, split and measure text. Folding, splitting and the letter
 * test share one decoder that moves the caller's index forward, while the prefix and boundary
 * functions look only at byte patterns. No state is kept between calls. The returned views point
 * into the caller's text, which must outlive them.
 */
#include "database/repositories/text_folding.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace database::repositories {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Next code point at `i` (advancing it); negative for a byte that starts no valid sequence.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  std::int32_t at = static_cast<std::int32_t>(i);
  // U8_NEXT reads a byte before it checks the length, so callers must ensure that `i` is below the
  // size.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // A code point above U+FFFF takes two UTF-16 units; `length` becomes 1 or 2.
  UChar source[2];
  std::int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, c);
  UChar lowered[16];
  UErrorCode status = U_ZERO_ERROR;
  // Lowered without its neighbours, a capital sigma gives the same small sigma at a word's end as
  // elsewhere.
  const std::int32_t lowered_length = u_strToLower(lowered, 16, source, length, "", &status);
  char bytes[64];
  std::int32_t byte_length = 0;
  UErrorCode convert = U_ZERO_ERROR;
  if (U_SUCCESS(status)) u_strToUTF8(bytes, sizeof bytes, &byte_length, lowered, lowered_length, &convert);
  // If either conversion fails, the code point is written back unchanged, so no text is lost.
  if (U_FAILURE(status) || U_FAILURE(convert)) {
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(bytes), n, c);
    byte_length = n;
  }
  out.append(bytes, static_cast<std::size_t>(byte_length));
}

}  // namespace

FoldedText fold_case(std::string_view text) {
  FoldedText folded;
  folded.text.reserve(text.size());
  folded.begin.reserve(text.size());
  folded.end.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = next_code_point(text, i);
    const std::size_t before = folded.text.size();
    if (c < 0) {
      folded.text.append(text.substr(start, i - start));
    } else {
      append_lower(folded.text, c);
    }
    // One pair per folded byte keeps both vectors as long as the text. The Kelvin sign (3 bytes)
    // at offset 5 folds to the single byte "k", which records begin 5 and end 8.
    for (std::size_t k = before; k < folded.text.size(); ++k) {
      folded.begin.push_back(static_cast<std::uint32_t>(start));
      folded.end.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return folded;
}

// `npos` means no token is open, so runs of white space yield no empty tokens: " a  b" gives "a"
// and "b". Invalid bytes count as part of a token.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t token_start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = next_code_point(text, i);
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space && token_start != std::string_view::npos) {
      tokens.push_back(text.substr(token_start, start - token_start));
      token_start = std::string_view::npos;
    } else if (!space && token_start == std::string_view::npos) {
      token_start = start;
    }
  }
  // The last token has no white space after it to close it.
  if (token_start != std::string_view::npos) tokens.push_back(text.substr(token_start));
  return tokens;
}

bool has_alphanumeric(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    const UChar32 c = next_code_point(token, i);
    if (c < 0) continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return true;
  }
  return false;
}

// Counts lead bytes, so "éa" with count 1 returns the two bytes of "é"; a shorter text comes back
// whole.
std::string_view prefix_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && continuation(text[i])) ++i;
  }
  return text.substr(0, i);
}

std::size_t next_boundary(std::string_view text, std::size_t index) {
  while (index < text.size() && continuation(text[index])) ++index;
  return index;
}

// An index at or past the end is returned unchanged. In "aé", index 2 lies inside "é": this gives
// 1, `next_boundary` gives 3.
std::size_t previous_boundary(std::string_view text, std::size_t index) {
  while (index > 0 && index < text.size() && continuation(text[index])) --index;
  return index;
}

}  // namespace database::repositories
