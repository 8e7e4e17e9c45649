#pragma once

#include <unicode/umachine.h>

#include <cstddef>
#include <string>
#include <string_view>

// Code-point helpers of the text pipeline, over UTF-8 (invalid bytes read as U+FFFD-like negatives).
namespace dictation::text {

// The code point at byte `at`; `next` receives the byte after it.
UChar32 code_point_at(std::string_view text, std::size_t at, std::size_t* next);
// The last code point, -1 for an empty text.
UChar32 last_code_point(std::string_view text);
// A digit, letter number or other number of any script.
bool numeric(UChar32 c);
// Full Unicode upper-casing (one character may become several).
std::string upper(std::string_view character);
std::string capitalize_first(std::string_view text);

}  // namespace dictation::text
