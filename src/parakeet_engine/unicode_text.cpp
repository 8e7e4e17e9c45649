/*
 * Converts between UTF-8 and code points and classifies or lowercases characters with ICU's
 * Unicode data. Text is decoded first, handled one code point at a time, then encoded again.
 * Malformed input is replaced, not rejected, so decoding cannot fail.
 */
#include "parakeet_engine/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace parakeet_engine::unicode {

namespace {
// One scalar value at `i` and the number of bytes it takes; invalid sequences take one byte as U+FFFD.
std::pair<char32_t, std::size_t> next_char(std::string_view text, std::size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  // The lead byte's high bits give the number of continuation bytes. For C3 A9, extra is 1, the
  // lead contributes 3, and (3 << 6) | 0x29 yields U+00E9.
  std::size_t extra = (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 0;
  if (extra == 0 || i + extra >= text.size()) return {U'\uFFFD', 1};
  char32_t c = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto n = static_cast<unsigned char>(text[i + k]);
    if ((n & 0xC0) != 0x80) return {U'\uFFFD', 1};
    c = (c << 6) | (n & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 computes to 0, below the
  // two-byte minimum 0x80; only one byte is consumed, so the 80 then becomes a second U+FFFD.
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {U'\uFFFD', 1};
  return {c, extra + 1};
}
}  // namespace

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [c, len] = next_char(text, i);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Expects a scalar value, as decode produces; the range is not checked. U+20AC becomes E2 82 AC.
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) out += encode(c);
  return out;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Counts every numeric category, so ½ passes here but not in is_word, which takes decimal digits
// only.
bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_whitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_word(char32_t c) {
  // The zero-width non-joiner and joiner are format characters that none of the tests below would
  // accept.
  if (c == 0x200C || c == 0x200D) return true;
  if (is_alphabetic(c)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION || type == U_NON_SPACING_MARK ||
         type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

namespace {
std::u32string to_u32(const icu::UnicodeString& s) {
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // ICU stores UTF-16, so a character above U+FFFF advances by two units.
    i += U16_LENGTH(c);
  }
  return out;
}
}  // namespace

// Returns a string because one character can lowercase to several: U+0130 gives i plus U+0307. The
// root locale keeps results independent of the system language.
std::u32string lower(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  return to_u32(s);
}

std::string lower(std::string_view text) {
  std::u32string out;
  // Each character is lowered without its neighbours, so a word-final Σ becomes σ, not ς.
  for (char32_t c : decode(text)) out += lower(c);
  return encode(out);
}

}  // namespace parakeet_engine::unicode
