#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// How many tokens a text takes in a language model's prompt, without the model's tokenizer. Each character
// costs what the vocabularies of today's open models (Llama 3, Qwen 2, Gemma; the cloud models' are alike)
// spend on it at most, measured per script on meeting talk and checked against those tokenizers in
// tests/llm/token_estimate_real_test.cpp: within a quarter over the hungriest of them and never a tenth under
// any of them, for English, German, French, Russian, Greek, Chinese, Japanese, Korean, Hindi, Arabic, and
// text dense in digits, capitals or links.
//   - a word of ASCII or Latin letters one token up to 7 letters and half a token for each letter beyond,
//     plus 2 for each letter outside ASCII (é, ü, ß …), which splits a word;
//   - a run of two or more capitals a third of a token a letter (acronyms split into pieces);
//   - a digit 1.15 (numbers go digit by digit), other ASCII punctuation 0.8, a line feed 0.8, a space nothing;
//   - a Cyrillic letter 0.37, Greek 1.07, Arabic 0.5, Devanagari 1.2, Hangul 0.88, Kana 0.7, a CJK ideograph
//     0.85, CJK and full-width punctuation 0.3;
//   - any other character 0.6 a UTF-8 byte (emoji and scripts not measured).
// Older vocabularies with byte fallback and few merges (Llama 2, Mistral 7B, Phi-3) spend up to twice as much
// on Chinese, Japanese, Korean and Arabic; the built-in model is counted with its own tokenizer instead.
namespace llm {

std::uint64_t estimate_tokens(std::string_view text);

// What each character of a text costs: its byte offset and its share of tokens. The list ends with the text's
// end (cost 0), so slices between entries are whole characters.
struct CharacterCost {
  std::size_t offset = 0;
  double tokens = 0;
};
using TokenCosts = std::vector<CharacterCost>;

// The estimate above, character by character.
TokenCosts estimated_costs(std::string_view text);
// Exact costs from a tokenizer's token starts (byte offsets, ascending): each token is charged to the
// character it starts in.
TokenCosts costs_from_token_starts(std::string_view text, const std::vector<std::size_t>& starts);

// The sum of the costs, rounded up.
std::uint64_t total_tokens(const TokenCosts& costs);

// About how many bytes of the text hold `tokens` tokens at the text's own density; an empty or free text
// counts at 4 bytes a token.
std::size_t bytes_for_tokens(std::string_view text, const TokenCosts& costs, std::uint64_t tokens);

}  // namespace llm
