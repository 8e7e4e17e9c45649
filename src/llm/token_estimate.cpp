/*
 * Puts a token cost on each character of a text and adds the costs up. characters_of cuts the
 * bytes into classed characters; estimated_costs charges runs of letters together and the rest
 * singly, while costs_from_token_starts charges a tokenizer's real positions to the same
 * characters. Both lists end with a zero-cost entry at the text's length, and total_tokens and
 * bytes_for_tokens work on either. No state is kept between calls.
 */
#include "llm/token_estimate.h"

#include <algorithm>
#include <cmath>

namespace llm {
namespace {

enum class Kind { letter, latin_letter, digit, space, line_feed, punctuation, weighed, other };

struct Character {
  std::size_t offset = 0;
  std::size_t bytes = 1;
  char32_t cp = 0;
  Kind kind = Kind::other;
  double tokens = 0;  // for the weighed scripts
};

constexpr double kWord = 1.0;
constexpr std::size_t kShortWord = 7;
constexpr double kPerLongLetter = 0.5;
constexpr double kPerLatinLetter = 2.0;
constexpr double kPerCapital = 0.33;
constexpr double kPerDigit = 1.15;
constexpr double kPerPunctuation = 0.8;
constexpr double kPerLineFeed = 0.8;
constexpr double kPerOtherByte = 0.6;

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A stray continuation byte or an impossible lead counts as one byte, so the scan still moves
  // forward.
  return 1;
}

// The scripts measured one character at a time, and what a character of each costs.
double script_cost(char32_t cp) {
  if (cp >= 0x400 && cp <= 0x52F) return 0.37;                                       // Cyrillic
  if ((cp >= 0x370 && cp <= 0x3FF) || (cp >= 0x1F00 && cp <= 0x1FFF)) return 1.07;    // Greek
  if ((cp >= 0x600 && cp <= 0x6FF) || (cp >= 0x750 && cp <= 0x77F)) return 0.5;       // Arabic
  if (cp >= 0x900 && cp <= 0x97F) return 1.2;                                         // Devanagari
  if ((cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F))
    return 0.88;                                                                      // Hangul
  if (cp >= 0x3040 && cp <= 0x30FF) return 0.7;                                       // Kana
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) return 0.85;  // ideographs
  if ((cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF)) return 0.3;   // CJK punctuation
  // Zero means the script was not measured; the caller then leaves the character as Kind::other,
  // charged by its bytes.
  return 0;
}

std::vector<Character> characters_of(std::string_view text) {
  std::vector<Character> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = sequence_length(lead);
    // Tested before the continuation bytes, so a sequence cut off by the end of the text is not
    // read past it.
    bool valid = at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) valid = continuation(static_cast<unsigned char>(text[at + i]));
    // Only the lead byte of a broken sequence is consumed, so a valid character right after it is
    // still recognized.
    if (!valid) length = 1;
    Character c{at, length};
    if (length == 1) {
      c.cp = lead;
    } else {
      // Strips the length marker from the lead byte, then each further byte adds six bits. For é
      // (C3 A9) the mask is 0x1F, which leaves 3, and 3 shifted by six with 0x29 added gives 0xE9.
      c.cp = lead & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) c.cp = (c.cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    // ASCII that is no letter, digit, space or line feed ends up as punctuation, tabs and control
    // characters included.
    if (length == 1 && lead < 0x80) {
      if ((lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z'))
        c.kind = Kind::letter;
      else if (lead >= '0' && lead <= '9')
        c.kind = Kind::digit;
      else if (lead == ' ')
        c.kind = Kind::space;
      else if (lead == '\n')
        c.kind = Kind::line_feed;
      else
        c.kind = Kind::punctuation;
    } else if (length > 1 && c.cp >= 0xC0 && c.cp <= 0x24F) {
      c.kind = Kind::latin_letter;
    } else if (length > 1 && (c.tokens = script_cost(c.cp)) > 0) {
      c.kind = Kind::weighed;
    }
    out.push_back(c);
    at += length;
  }
  return out;
}

bool is_capital(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  // Latin-1 capitals, and in Latin Extended-A the even code points of its letter pairs.
  if (cp >= 0xC0 && cp <= 0xDE) return cp != 0xD7;
  if (cp >= 0x100 && cp <= 0x17F) return cp % 2 == 0;
  return false;
}

}  // namespace

TokenCosts estimated_costs(std::string_view text) {
  const auto chars = characters_of(text);
  TokenCosts costs;
  costs.reserve(chars.size() + 1);
  for (std::size_t i = 0; i < chars.size();) {
    const Character& c = chars[i];
    if (c.kind == Kind::letter || c.kind == Kind::latin_letter) {
      std::size_t end = i;
      std::size_t latin = 0;
      bool capitals = true;
      while (end < chars.size() && (chars[end].kind == Kind::letter || chars[end].kind == Kind::latin_letter)) {
        if (chars[end].kind == Kind::latin_letter) ++latin;
        capitals = capitals && is_capital(chars[end].cp);
        ++end;
      }
      const std::size_t length = end - i;
      double word = 0;
      // A single capital such as "I" is charged as a word; the cheaper rate needs a run, so "NASA"
      // costs 4 × 0.33 = 1.32.
      if (length >= 2 && capitals) {
        word = kPerCapital * static_cast<double>(length);
      } else {
        // The lengths are unsigned, so the subtraction is made only above 7 letters; a shorter
        // word would wrap to a huge number. "transcript" has 10 letters and costs 1 + 3 × 0.5 =
        // 2.5, and "été" costs 1 + 2 × 2 = 5.
        word = kWord + kPerLongLetter * static_cast<double>(length > kShortWord ? length - kShortWord : 0) +
               kPerLatinLetter * static_cast<double>(latin);
      }
      // The word's cost is spread evenly over its letters, 0.25 each for "transcript", so a slice
      // that ends inside a word carries its part.
      for (std::size_t k = i; k < end; ++k) costs.push_back({chars[k].offset, word / static_cast<double>(length)});
      i = end;
      continue;
    }
    double cost = 0;
    switch (c.kind) {
      case Kind::digit:
        cost = kPerDigit;
        break;
      case Kind::space:
        break;
      case Kind::line_feed:
        cost = kPerLineFeed;
        break;
      case Kind::punctuation:
        cost = kPerPunctuation;
        break;
      case Kind::weighed:
        cost = c.tokens;
        break;
      default:
        // A four-byte emoji costs 4 × 0.6 = 2.4, and a lone broken byte 0.6.
        cost = kPerOtherByte * static_cast<double>(c.bytes);
        break;
    }
    costs.push_back({c.offset, cost});
    ++i;
  }
  costs.push_back({text.size(), 0.0});
  return costs;
}

TokenCosts costs_from_token_starts(std::string_view text, const std::vector<std::size_t>& starts) {
  const auto chars = characters_of(text);
  TokenCosts costs;
  costs.reserve(chars.size() + 1);
  std::size_t next = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::size_t end = i + 1 < chars.size() ? chars[i + 1].offset : text.size();
    double tokens = 0;
    // `next` only moves forward, which is why the starts must ascend. A token that starts inside a
    // multi-byte character is charged to that character, and a character where none starts gets 0:
    // "abcd" with starts 0 and 3 gives 1, 0, 0, 1.
    while (next < starts.size() && starts[next] < end) {
      ++tokens;
      ++next;
    }
    costs.push_back({chars[i].offset, tokens});
  }
  // Tokens said to start past the text (none with a sound tokenizer) still count.
  if (!costs.empty()) costs.back().tokens += static_cast<double>(starts.size() - next);
  costs.push_back({text.size(), 0.0});
  return costs;
}

// The small amount taken off before rounding keeps a sum like 3.0000000000001 at 3 and not 4. An
// empty list still gives 0.
std::uint64_t total_tokens(const TokenCosts& costs) {
  double sum = 0;
  for (const auto& c : costs) sum += c.tokens;
  // A sum of shares that should be whole may land a hair above it.
  return static_cast<std::uint64_t>(std::ceil(sum - 1e-9));
}

std::uint64_t estimate_tokens(std::string_view text) { return total_tokens(estimated_costs(text)); }

std::size_t bytes_for_tokens(std::string_view text, const TokenCosts& costs, std::uint64_t tokens) {
  double sum = 0;
  for (const auto& c : costs) sum += c.tokens;
  // A text of spaces alone costs nothing, so this also keeps the division below from dividing by
  // zero.
  if (text.empty() || sum <= 0) return static_cast<std::size_t>(tokens) * 4;
  // 300 tokens in a text of 1000 bytes that costs 250 give 1200 bytes. The result can thus exceed
  // the text's size, and it need not fall on a character boundary.
  return static_cast<std::size_t>(static_cast<double>(tokens) * static_cast<double>(text.size()) / sum);
}

}  // namespace llm
