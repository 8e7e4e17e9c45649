/*
 * Decides whether a polished text still says what was dictated. strict_polish accepts changes of
 * capitals, punctuation and spacing within limits, and puts its count and word comparisons before
 * the regular expressions. acceptable_polish tries that first, then repeats it against versions of
 * the dictation with spoken self-corrections cut out, searching in passes under a fixed limit.
 * Many helpers hand out views, so the text they were given must outlive the results.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/unicode_text.h"
#include "dictation/text.h"
#include "dictation/text_regex.h"
#include "dictation/text_unicode.h"

namespace dictation::text {
namespace {

// Inner separators belong to the number, so "1,250.75" is one match, while the full stop after
// "3." is left out.
constexpr const char* kNumbers = "\\d+(?:[.,]\\d+)*";
// The closing boundary makes the regex go on past "kein" when the word is "keinen".
constexpr const char* kNegations = "(?i)\\b(?:not|no|never|cannot|don't|can't|nicht|kein|keine|keinen|nie|ohne)\\b";
// Each row is two neighbouring words in this order, in the lower-case form that normalized
// returns.
constexpr std::array<std::array<std::string_view, 2>, 8> kCorrections{{{"no", "wait"},
                                                                       {"wait", "no"},
                                                                       {"i", "mean"},
                                                                       {"or", "rather"},
                                                                       {"nein", "warte"},
                                                                       {"warte", "nein"},
                                                                       {"ich", "meine"},
                                                                       {"besser", "gesagt"}}};
// Each pass cuts one more correction phrase, so up to three in one dictation can be resolved.
constexpr int kPasses = 3;
constexpr std::size_t kMaxRetracted = 6;
// Holds for all passes of a call together. Each phrase found can add up to 6 candidates, and these
// multiply from pass to pass.
constexpr std::size_t kMaxCandidates = 256;

// The token without the characters at either end that are neither letters nor digits.
std::string_view trimmed(std::string_view token) {
  // first stays npos until a letter or digit turns up, so a token such as a lone dash ends as an
  // empty view.
  std::size_t first = std::string_view::npos, last = 0;
  for (std::size_t at = 0; at < token.size();) {
    std::size_t next = at;
    const UChar32 c = code_point_at(token, at, &next);
    if (c >= 0 && u_isalnum(c)) {
      if (first == std::string_view::npos) first = at;
      last = next;
    }
    at = next;
  }
  // Characters between the two ends stay: "(don't)," gives "don't".
  return first == std::string_view::npos ? std::string_view() : token.substr(first, last - first);
}

std::string normalized(std::string_view token) { return core::unicode::lower(trimmed(token)); }

// Tokens that normalise to nothing are dropped, so adding a free-standing dash does not change the
// list.
std::vector<std::string> normalized_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto token : white_space_tokens(text))
    if (auto word = normalized(token); !word.empty()) out.push_back(std::move(word));
  return out;
}

// Lines split at line feeds; a carriage return before one belongs to the break.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A line feed at the very end yields an empty last line, so a text with one and a text without
  // differ in line count.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Order and repeats are kept, so comparing two results also compares the sequence and number of
// matches.
std::vector<std::string> matches(const Regex& pattern, std::string_view text, bool lower) {
  std::vector<std::string> out;
  for (const auto& match : pattern.all(text)) {
    const auto piece = text.substr(match[0].start, match[0].end - match[0].start);
    out.push_back(lower ? core::unicode::lower(piece) : std::string(piece));
  }
  return out;
}

bool begins_upper(std::string_view text) {
  if (text.empty()) return false;
  std::size_t next = 0;
  const UChar32 c = code_point_at(text, 0, &next);
  return c >= 0 && u_isupper(c);
}

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

// Every text made by deleting one self-correction phrase and 1 to 6 words before it, in the order found.
std::vector<std::string> corrections_removed(std::string_view text) {
  const auto all_lines = lines(text);
  std::vector<std::string> originals(all_lines.begin(), all_lines.end());
  std::vector<std::string> out;
  for (std::size_t l = 0; l < all_lines.size(); ++l) {
    const auto line = white_space_tokens(all_lines[l]);
    // Has one entry per token, even an empty one, so that norms[p] and line[p] are the same word;
    // normalized_words would drop entries and shift the rest.
    std::vector<std::string> norms;
    for (auto token : line) norms.push_back(normalized(token));
    // One word must stand before the phrase and one after it, so no cut empties a line.
    for (std::size_t p = 1; p + 2 < line.size(); ++p) {
      for (const auto& phrase : kCorrections) {
        if (norms[p] != phrase[0] || norms[p + 1] != phrase[1]) continue;
        // How many words the speaker took back is unknown, so each length is tried. In "we meet at
        // five no wait six" p is 4: n = 1 leaves "we meet at six" and n = 4 leaves "six".
        for (std::size_t n = 1; n <= std::min(p, kMaxRetracted); ++n) {
          std::string kept;
          for (std::size_t i = 0; i < line.size(); ++i) {
            if (i >= p - n && i < p + 2) continue;
            if (!kept.empty()) kept += ' ';
            kept += line[i];
          }
          // The other lines stay in place, because strict_polish also compares line by line.
          auto changed = originals;
          changed[l] = std::move(kept);
          out.push_back(join_lines(changed));
        }
      }
    }
  }
  return out;
}

}  // namespace

// Punctuation stays attached to its word. The tokens are views into the argument and are valid
// only as long as its text is.
std::vector<std::string_view> white_space_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = at;
    const UChar32 c = code_point_at(text, at, &next);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at = next;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

bool strict_polish(std::string_view dictated, std::string_view polished) {
  const auto dictated_tokens = white_space_tokens(dictated);
  const auto polished_tokens = white_space_tokens(polished);
  // 10 dictated tokens allow 5 to 13 polished ones. A polished text without tokens is refused,
  // even when the dictation is empty too.
  if (polished_tokens.empty() || polished_tokens.size() < dictated_tokens.size() / 2 ||
      polished_tokens.size() > dictated_tokens.size() + 3)
    return false;
  const auto dictated_words = normalized_words(dictated);
  // The same words must come in the same order; letter case and punctuation around a word do not
  // matter.
  if (dictated_words != normalized_words(polished)) return false;

  const auto dictated_lines = lines(dictated);
  const auto polished_lines = lines(polished);
  if (dictated_lines.size() != polished_lines.size()) return false;
  // Catches a word that moved across a line break, which the comparison of the whole text lets
  // through.
  for (std::size_t i = 0; i < dictated_lines.size(); ++i)
    if (normalized_words(dictated_lines[i]) != normalized_words(polished_lines[i])) return false;

  // Compiled on each call: the checks run once per dictation, a few hundred times at most.
  const auto numbers = Regex::compile(kNumbers);
  const auto negations = Regex::compile(kNegations);
  if (!numbers || !negations) return false;
  if (matches(*numbers, dictated, false) != matches(*numbers, polished, false)) return false;
  if (matches(*negations, dictated, true) != matches(*negations, polished, true)) return false;

  std::unordered_set<std::string_view> polished_trimmed;
  for (auto token : polished_tokens) polished_trimmed.insert(trimmed(token));
  // Starts at 1, as the first word may be capitalised merely for its place. Any later capitalised
  // word must reappear in the same spelling, so "in Paris" to "in paris" fails, while new capitals
  // in the polished text are allowed.
  for (std::size_t i = 1; i < dictated_tokens.size(); ++i) {
    const auto name = trimmed(dictated_tokens[i]);
    if (begins_upper(name) && !polished_trimmed.contains(name)) return false;
  }

  const std::unordered_set<std::string> known(dictated_words.begin(), dictated_words.end());
  // As the word lists are equal by now, only tokens that normalise to nothing, such as a lone
  // dash, are unknown here. They may make up a quarter of the tokens: 2 of 8 pass, 3 do not.
  const auto added = std::count_if(polished_tokens.begin(), polished_tokens.end(),
                                   [&](std::string_view token) { return !known.contains(normalized(token)); });
  if (static_cast<std::size_t>(added) > polished_tokens.size() / 4) return false;

  // A question mark may be added, but the last one may not disappear.
  return dictated.find('?') == std::string_view::npos || polished.find('?') != std::string_view::npos;
}

bool acceptable_polish(std::string_view dictated, std::string_view polished) {
  if (strict_polish(dictated, polished)) return true;
  // Different cuts can lead to the same text; this set keeps it from being checked twice, and its
  // size is what the limit measures.
  std::unordered_set<std::string> tried;
  std::vector<std::string> expand{std::string(dictated)};
  for (int pass = 0; pass < kPasses; ++pass) {
    std::vector<std::string> next;
    for (const auto& text : expand) {
      for (auto& candidate : corrections_removed(text)) {
        // Reaching the limit ends the search with a refusal.
        if (tried.size() >= kMaxCandidates) return false;
        if (!tried.insert(candidate).second) continue;
        if (strict_polish(candidate, polished)) return true;
        // A candidate that failed is the starting point of the next pass, where one more phrase is
        // cut from it.
        next.push_back(std::move(candidate));
      }
    }
    expand = std::move(next);
  }
  return false;
}

}  // namespace dictation::text
