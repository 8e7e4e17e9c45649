/*
 * Judges a transcript by how much it repeats itself: the text is decoded once into code points,
 * from which both the words and the list of visible characters are built, and the word test runs
 * before the character tests.
 */
#include "audio/transcription/hallucination.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace audio::transcription::hallucination {
namespace {

struct Scalar {
  UChar32 value;
  std::size_t begin;
  std::size_t end;
};

std::vector<Scalar> decode(std::string_view text) {
  std::vector<Scalar> scalars;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for malformed bytes but still advances i, so the loop ends
    // and broken input counts as U+FFFD.
    if (c < 0) c = 0xFFFD;
    scalars.push_back({c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
  }
  return scalars;
}

bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

bool looks_like_hallucination(std::string_view text) {
  const std::vector<Scalar> scalars = decode(text);

  std::vector<std::string_view> words;
  std::size_t word_begin = 0;
  bool in_word = false;
  std::vector<UChar32> visible;
  for (const Scalar& s : scalars) {
    if (is_space(s.value)) {
      if (in_word) words.push_back(text.substr(word_begin, s.begin - word_begin));
      in_word = false;
      continue;
    }
    if (!in_word) word_begin = s.begin;
    in_word = true;
    visible.push_back(s.value);
  }
  if (in_word) words.push_back(text.substr(word_begin));
  if (visible.empty()) return false;

  // Words are compared byte for byte, so "No no no no" does not match here.
  if (words.size() > 3) {
    bool all_same = true;
    for (const auto& word : words) all_same = all_same && word == words.front();
    if (all_same) return true;
  }

  if (visible.size() < 8) return false;
  std::unordered_map<UChar32, std::size_t> counts;
  std::size_t most = 0;
  for (UChar32 c : visible) most = std::max(most, ++counts[c]);
  if (counts.size() < 3) return true;
  // "aaaaaaaabc" has ten visible characters, three of them distinct, and 8 / 10 reaches the limit,
  // so it is flagged.
  return static_cast<float>(most) / static_cast<float>(visible.size()) >= 0.8f;
}

}  // namespace audio::transcription::hallucination
