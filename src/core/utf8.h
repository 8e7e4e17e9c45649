#pragma once

#include <cstddef>
#include <string_view>

// Checks and cuts of UTF-8 text by code point, for text from outside (links, tool output, titles).
namespace core::utf8 {

// Whether the bytes are valid UTF-8.
bool is_valid(std::string_view bytes);
// Whether the text holds any Unicode White_Space character.
bool contains_white_space(std::string_view text);
// The first `count` characters (code points) of the text.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace core::utf8
