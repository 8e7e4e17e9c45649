#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictation/settings.h"

// What turns raw dictated text into the text to deliver, and what a user's correction teaches.
namespace dictation::text {

using Pair = std::pair<std::string, std::string>;  // heard, corrected

// Runs of non-white-space, as they stand.
std::vector<std::string_view> white_space_tokens(std::string_view text);
// Runs of non-white-space with their leading and trailing non-alphanumerics removed; empty runs dropped.
std::vector<std::string> words(std::string_view text);
// The heard -> corrected pairs a correction of `before` into `after` teaches; empty for a rewrite.
std::vector<Pair> learn(std::string_view before, std::string_view after);
// One changed stretch: the removed and the inserted words, each joined by spaces.
std::optional<Pair> learn_change(std::string_view removed, std::string_view inserted);

// "en" or "de", alone or with a region after "-" or "_"; case matters.
bool supported_language(std::string_view language);
// The language the text operations work in: the dictation's own, or one guessed from the words.
std::string editing_language(std::string_view transcript, std::string_view language);
// Drops spoken fillers (and capitalises the word that then starts a sentence); always trims.
std::string cleanup(std::string_view text, std::string_view language, bool enabled);
// Spoken punctuation, line breaks and "scratch that" turned into what they stand for.
std::string commands(std::string_view text, std::string_view language);
// The saved replacements, whole words, case-insensitive, the longest heard phrase first.
std::string replace(std::string_view text, const std::vector<Pair>& replacements);
// "work", "email", "personal" or "other" for a bundle identifier or an application name.
std::string category(std::string_view application);
std::string style(std::string_view text, settings::Tone tone, std::string_view language);

// Whether a model's polish of dictated text kept its words, lines, numbers, negations, capitalised names and
// question; acceptable_polish also lets it drop up to three spoken self-corrections ("Thursday, no wait, Friday").
bool strict_polish(std::string_view dictated, std::string_view polished);
bool acceptable_polish(std::string_view dictated, std::string_view polished);

// Unicode code points of UTF-8 text.
std::size_t code_points(std::string_view text);

}  // namespace dictation::text
