#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers for the engine's text rules: white space is Unicode White_Space, lengths are scalar values.
namespace whisper_engine::text {

std::vector<std::string> split_words(std::string_view utf8);
std::size_t count_scalars(std::string_view utf8);
std::size_t count_distinct_scalars(std::string_view utf8);
// The first `n` scalar values; never splits one.
std::string take_scalars(std::string_view utf8, std::size_t n);
// Invalid sequences replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace whisper_engine::text
