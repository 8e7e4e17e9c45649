#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// How many tokens a text may take in a language model's prompt, without a tokenizer, for every script:
//   - an ASCII letter, space or punctuation mark 0.35 (English and the like run at a quarter of a token a
//     character or less);
//   - an ASCII digit a whole token (numbers are split digit by digit);
//   - a letter of Latin-1 (ä, é, ß …) or of the Russian alphabet a whole token: each is a piece of the
//     vocabulary on its own, so a word of them never takes more tokens than it has letters;
//   - any other character as many tokens as its UTF-8 bytes, the most a tokenizer with byte fallback spends
//     on it (Chinese, Japanese, Korean, Thai, emoji …); an ASCII character beside one takes a whole token,
//     as a word space before such a word stands alone.
// Latin text without digits therefore keeps 0.35 tokens a character; no script is counted below what the
// built-in model's tokenizer spends on it.
namespace llm {

std::uint64_t estimate_tokens(std::string_view text);

// The same measure for each character, for cutting a text to a budget: its byte offset and its width in
// ASCII letters (1 for an ASCII letter, 1 / 0.35 for each whole token). The list ends with the text's end
// (width 0).
struct CharacterWidth {
  std::size_t offset = 0;
  double width = 0;
};
std::vector<CharacterWidth> character_widths(std::string_view text);

// About how many bytes of `text` hold `tokens` tokens, at the text's own density: tokens / 0.35 for Latin
// text, fewer for a script that takes more tokens a byte. An empty text counts as Latin.
std::size_t bytes_for_tokens(std::string_view text, std::uint64_t tokens);

// An ASCII letter's share of a token, and a whole token's width.
inline constexpr double kTokensPerLetter = 0.35;
inline constexpr double kLettersPerToken = 2.857142857142857;

}  // namespace llm
