#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers of the transcript search: case folding that remembers where each folded byte came from,
// white-space splitting, and UTF-8 boundaries.
namespace database::repositories {

struct FoldedText {
  std::string text;                  // lower-cased, code point by code point
  std::vector<std::uint32_t> begin;  // per folded byte: start of the source code point
  std::vector<std::uint32_t> end;    // per folded byte: end of the source code point
  std::size_t source_begin(std::size_t folded_index) const { return begin[folded_index]; }
  std::size_t source_end(std::size_t folded_index) const { return end[folded_index]; }
};

// Full Unicode lower-case mapping of each code point (no locale); bytes that are not UTF-8 stay as they are.
FoldedText fold_case(std::string_view text);

std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
bool has_alphanumeric(std::string_view token);  // a Unicode letter or number
std::string_view prefix_code_points(std::string_view text, std::size_t count);
std::size_t next_boundary(std::string_view text, std::size_t index);      // first code point start >= index
std::size_t previous_boundary(std::string_view text, std::size_t index);  // last code point start <= index

}  // namespace database::repositories
