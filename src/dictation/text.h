#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What turns raw dictated text into the text to deliver, and what a user's correction teaches.
namespace dictation::text {

using Pair = std::pair<std::string, std::string>;  // heard, corrected

// Runs of non-white-space with their leading and trailing non-alphanumerics removed; empty runs dropped.
std::vector<std::string> words(std::string_view text);
// The heard -> corrected pairs a correction of `before` into `after` teaches; empty for a rewrite.
std::vector<Pair> learn(std::string_view before, std::string_view after);
// One changed stretch: the removed and the inserted words, each joined by spaces.
std::optional<Pair> learn_change(std::string_view removed, std::string_view inserted);

// Unicode code points of UTF-8 text.
std::size_t code_points(std::string_view text);

}  // namespace dictation::text
