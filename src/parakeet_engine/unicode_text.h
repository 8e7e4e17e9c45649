#pragma once

#include <string>
#include <string_view>
#include <vector>

// Character-level Unicode helpers (ICU properties) for token texts and vocabulary terms.
namespace parakeet_engine::unicode {

// Scalar values of UTF-8 text; an invalid sequence becomes U+FFFD.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);
std::string encode(char32_t c);

bool is_alphanumeric(char32_t c);  // Alphabetic or a number (Nd, Nl, No)
bool is_alphabetic(char32_t c);
bool is_whitespace(char32_t c);  // White_Space
bool is_word(char32_t c);        // what a regular expression's \w takes

// Full lower-case mapping of one character (may give several) and of a whole text.
std::u32string lower(char32_t c);
std::string lower(std::string_view text);

}  // namespace parakeet_engine::unicode
