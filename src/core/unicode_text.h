#pragma once

#include <string>
#include <string_view>

// Unicode text helpers (ICU) for text that people or models wrote: replies, model ids, provider names.
namespace core::unicode {

// Removes Unicode White_Space characters at both ends of UTF-8 text, or at one. An invalid sequence is text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Full Unicode lower-casing of UTF-8 text, independent of the locale.
std::string lower(std::string_view text);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The longest start of the text of at most `max_bytes` bytes that ends between two user-perceived
// characters (a letter with its accents, an emoji with its modifiers stay whole or go whole).
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace core::unicode
