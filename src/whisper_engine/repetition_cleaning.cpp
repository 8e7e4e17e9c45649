/*
 * Filters one transcribed text in passes, where an empty result means the text was rejected as a
 * whole. Sound tags are cut first, so the later tests see only what stood around them. Whole-text
 * rejections follow, then the text is split into words, neighbouring duplicates are dropped and
 * repeated phrases folded. The share of repeated words is measured last, on the already collapsed
 * list, so a simple stutter doesn't count against it. The functions keep no state between calls.
 */
#include "whisper_engine/repetition_cleaning.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "core/unicode_text.h"
#include "whisper_engine/unicode_text.h"

namespace whisper_engine {

namespace {

// Phrases that make the whole text a hallucination.
constexpr std::array<std::string_view, 6> kFillerPhrases{
    "thank you for watching", "thanks for watching", "like and subscribe", "um um um", "uh uh uh", "ah ah ah"};
// Sound descriptions: removed where Whisper writes them as a tag, kept where a speaker says the word.
constexpr std::array<std::string_view, 3> kSoundTags{"music playing", "applause", "laughter"};

constexpr std::size_t kMaxDistinctChars = 3;
// Counted in bytes, while the distinct limit counts scalars: "hahahahahah" (11 bytes, 2 distinct)
// is dropped, "hahahahaha" (10 bytes) is not.
constexpr std::size_t kDistinctRuleMinBytes = 10;
constexpr std::size_t kUnchangedMaxWords = 2;
constexpr std::size_t kMinPhrase = 2;
constexpr std::size_t kMaxPhrase = 5;
constexpr std::size_t kMinWordsForPhrases = 3;
constexpr float kMaxRepeatRatio = 0.7f;

bool is_sound_tag(std::string_view inner) {
  std::string lowered = core::unicode::lower(inner);
  for (auto tag : kSoundTags)
    if (lowered.find(tag) != std::string::npos) return true;
  return false;
}

// Cuts bracketed or parenthesised sound tags out of the text; returns the text unchanged without any.
std::string remove_sound_tags(std::string_view input) {
  std::string out;
  bool removed = false;
  std::size_t i = 0;
  while (i < input.size()) {
    char open = input[i];
    char close = open == '[' ? ']' : open == '(' ? ')' : '\0';
    if (close) {
      std::size_t end = input.find(close, i + 1);
      // The inner text need only contain a tag, so "(loud applause)" goes entirely. A bracket
      // without a closer or a tag is copied like other text, and scanning resumes right behind it.
      if (end != std::string_view::npos && is_sound_tag(input.substr(i + 1, end - i - 1))) {
        removed = true;
        i = end + 1;
        continue;
      }
    }
    out += input[i++];
  }
  if (!removed) return std::string(input);
  // Join what stood around the tags with single spaces.
  std::string joined;
  for (const auto& w : text::split_words(out)) joined += (joined.empty() ? "" : " ") + w;
  return joined;
}

// A text that is nothing but sound descriptions ("Applause.", "Music playing", "*laughter*") is a
// hallucination even without brackets; a sentence that merely says one of the words is kept.
bool only_sound_tags(std::string_view input) {
  std::string spaced = core::unicode::lower(input);
  // The cast matters: ispunct is undefined for negative char values, which UTF-8 bytes can give.
  for (char& c : spaced)
    if (std::ispunct(static_cast<unsigned char>(c))) c = ' ';
  const auto words = text::split_words(spaced);
  if (words.empty()) return false;
  std::size_t at = 0;
  while (at < words.size()) {
    bool matched = false;
    for (auto tag : kSoundTags) {
      const auto tag_words = text::split_words(tag);
      // Multi-word tags must match in full: "music playing applause" advances by 2, then 1, and is
      // all tags, while "music" alone matches nothing and the text is kept.
      if (at + tag_words.size() <= words.size() &&
          std::equal(tag_words.begin(), tag_words.end(), words.begin() + static_cast<std::ptrdiff_t>(at))) {
        at += tag_words.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

std::vector<std::string> collapse_phrases(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::size_t k = 0;
  while (k < words.size()) {
    std::size_t r = words.size() - k;
    bool matched = false;
    if (r > kMinWordsForPhrases) {
      // The r / 2 bound keeps both copies inside the list, so the comparison never reads past its
      // end.
      for (std::size_t n = kMinPhrase; n <= std::min(r / 2, kMaxPhrase); ++n) {
        if (std::equal(words.begin() + k, words.begin() + k + n, words.begin() + k + n)) {
          out.insert(out.end(), words.begin() + k, words.begin() + k + n);
          k += 2 * n;
          matched = true;
          break;
        }
      }
    }
    if (!matched) out.push_back(words[k++]);
  }
  return out;
}

}  // namespace

std::string clean_repetitive_text(std::string_view raw) {
  if (raw.empty()) return {};
  std::string input = remove_sound_tags(raw);
  if (input.empty() || only_sound_tags(input)) return {};

  std::string lowered = core::unicode::lower(input);
  for (auto phrase : kFillerPhrases)
    if (lowered.find(phrase) != std::string::npos) return {};

  if (text::count_distinct_scalars(input) <= kMaxDistinctChars && input.size() > kDistinctRuleMinBytes) return {};

  auto words = text::split_words(input);
  // One or two words return with their spacing intact, so "no no" survives.
  if (words.size() <= kUnchangedMaxWords) return input;

  std::vector<std::string> unique_run;
  // The comparison is case-sensitive, so "The the" stays here, though the ratio below counts it as
  // one word.
  for (auto& w : words)
    if (unique_run.empty() || unique_run.back() != w) unique_run.push_back(std::move(w));
  if (unique_run.size() > kMinWordsForPhrases) unique_run = collapse_phrases(unique_run);

  std::string joined;
  for (const auto& w : unique_run) joined += (joined.empty() ? "" : " ") + w;

  if (unique_run.size() > kMinWordsForPhrases) {
    std::unordered_map<std::string, int> counts;
    for (const auto& w : unique_run) ++counts[core::unicode::lower(w)];
    float repeats = static_cast<float>(unique_run.size() - counts.size());
    // With 12 words of which 3 are distinct, 9 / 12 = 0.75 and the text is dropped; 10 words with
    // 3 distinct give 0.7, which is not above the limit.
    if (repeats / static_cast<float>(unique_run.size()) > kMaxRepeatRatio) return {};
  }
  return joined;
}

}  // namespace whisper_engine
