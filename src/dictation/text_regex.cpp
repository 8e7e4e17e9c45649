// Wraps the 8-bit PCRE2 library so that patterns and texts are UTF-8 and offsets are byte offsets.
// compile builds the pattern that copies of a Regex share, find runs one match from a given byte,
// and all walks a text by calling find from the end of the previous match. The width macro must
// stand before pcre2.h, which maps its generic names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "dictation/text_regex.h"

#include <pcre2.h>

#include <cctype>
#include <cstdint>

namespace dictation::text {

struct Regex::Code {
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  // Copying is deleted because two owners would free the same pcre2_code twice.
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  pcre2_code* code;
};

std::optional<Regex> Regex::compile(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!code) return std::nullopt;
  return Regex(std::make_shared<Code>(code));
}

std::optional<Regex::Match> Regex::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  const int found =
      pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data.get(), nullptr);
  // Negative results cover errors as well as no match; both come back as nothing.
  if (found < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  Match match;
  for (std::uint32_t i = 0; i < pairs; ++i) {
    Span span;
    // pcre2_match returns the highest matched group plus one. With (a)|(b)|(c) on "b", found is 3:
    // group 1 is unset and group 3 lies beyond found, so both keep npos.
    if (i < static_cast<std::uint32_t>(found) && ovector[2 * i] != PCRE2_UNSET)
      span = {ovector[2 * i], ovector[2 * i + 1]};
    match.push_back(span);
  }
  return match;
}

std::vector<Regex::Match> Regex::all(std::string_view text) const {
  std::vector<Match> matches;
  // With x* on "axb" this gives [0,0], [1,2], [2,2] and [3,3]. Without the extra step after an
  // empty match it would find [0,0] forever.
  for (std::size_t from = 0; auto match = find(text, from);) {
    matches.push_back(*match);
    from = match->front().end;
    if (match->front().end == match->front().start) {
      // An empty match moves on by one whole character.
      if (from >= text.size()) break;
      ++from;
      while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80) ++from;
    }
  }
  return matches;
}

std::string escape(std::string_view text) {
  std::string out;
  // A backslash before any ASCII punctuation makes it stand for itself.
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Letters and digits stay bare because a backslash can give them a meaning, as in \d. Bytes
    // from 0x80 up pass through, which keeps UTF-8 sequences whole.
    if (u > 0x20 && u < 0x7f && !std::isalnum(u)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace dictation::text
