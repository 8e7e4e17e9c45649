/*
 * Spells vocabulary terms as token ids, leans a greedy token choice towards them and judges the
 * text that results. The ids from phrases() go into select() along with the tokens chosen so far,
 * and preserves_transcript() then compares an unbiased with a biased text. No state is kept
 * between calls, so the caller carries the history and the phrases.
 */
#include "parakeet_engine/vocabulary_bias.h"

#include <algorithm>
#include <cmath>

#include "core/unicode_text.h"
#include "parakeet_engine/model.h"
#include "parakeet_engine/unicode_text.h"
#include "parakeet_engine/vocabulary.h"

namespace parakeet_engine::vocabulary_bias {

std::vector<Phrase> phrases(const std::vector<std::string>& vocab, const std::vector<std::string>& vocabulary) {
  std::vector<Phrase> out;
  if (vocabulary.empty()) return out;
  struct Candidate {
    std::int32_t id;
    std::string lower;
  };
  std::vector<Candidate> candidates;
  for (std::size_t id = 0; id < vocab.size(); ++id) {
    const auto& text = vocab[id];
    if (text.empty() || text.front() == '<') continue;
    candidates.push_back({static_cast<std::int32_t>(id), text});
  }
  // The search below takes the first match, so this order makes it the longest one; among equal
  // lengths the lower id stays ahead.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.lower.size() > b.lower.size(); });
  // Lower-cased once here rather than on every comparison; the order above uses the original byte lengths.
  for (auto& c : candidates) c.lower = unicode::lower(c.lower);

  std::size_t count = std::min(vocabulary.size(), kMaxTerms);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& term = vocabulary[i];
    std::string_view trimmed = core::unicode::trim(term);
    // The minimum counts characters after trimming, the maximum bytes before it. A skipped term
    // still uses up one of the kMaxTerms places.
    if (unicode::decode(trimmed).size() < kMinTermChars || term.size() > kMaxTermBytes) continue;
    std::string rest = " " + unicode::lower(trimmed);
    std::string_view view = rest;
    Phrase ids;
    bool ok = true;
    while (!view.empty()) {
      auto match = std::find_if(candidates.begin(), candidates.end(),
                                [&](const Candidate& c) { return view.starts_with(c.lower); });
      // There is no backtracking: with tokens " ab", " a" and "bc", the term "abc" takes " ab", is
      // stuck at "c" and is dropped whole, although " a" and "bc" would spell it.
      if (match == candidates.end()) {
        ok = false;
        break;
      }
      ids.push_back(match->id);
      view.remove_prefix(match->lower.size());
      if (ids.size() > kMaxPhraseTokens) {
        ok = false;
        break;
      }
    }
    if (ok) out.push_back(std::move(ids));
  }
  return out;
}

std::int32_t select(const std::vector<float>& logits, std::int32_t blank_id, const std::vector<std::int32_t>& history,
                    const std::vector<Phrase>& phrases) {
  std::int32_t plain = plain_choice(logits, -1);
  if (plain < 0) return blank_id;
  // A blank is never overridden, so the bias only swaps one token for another.
  if (phrases.empty() || plain == blank_id) return plain;
  std::int32_t best = plain;
  float best_score = logits[static_cast<std::size_t>(plain)];
  for (const auto& phrase : phrases) {
    if (phrase.empty()) continue;
    // Finds the longest proper prefix of the phrase that ends the history. For phrase 5 7 9 and a
    // history ending in 5 7, k is 2 and the candidate is 9. At k = 0 the empty prefix matches,
    // which ends the loop before k could wrap.
    std::size_t k = phrase.size() - 1;
    for (;; --k) {
      if (history.size() >= k && std::equal(phrase.begin(), phrase.begin() + static_cast<std::ptrdiff_t>(k),
                                            history.end() - static_cast<std::ptrdiff_t>(k))) {
        break;
      }
      if (k == 0) break;
    }
    std::int32_t candidate = phrase[k];
    if (candidate < 0 || static_cast<std::size_t>(candidate) >= logits.size()) continue;
    float logit = logits[static_cast<std::size_t>(candidate)];
    if (!std::isfinite(logit)) continue;
    // With a plain logit of 2.0, a candidate at 1.5 wins as a continuation (2.1) but not as a
    // start (1.75).
    float score = logit + (k >= 1 ? kContinueBonus : kStartBonus);
    if (score > best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

namespace {
// Corrects the text first, so a misheard term and its proper spelling compare equal. Inner
// punctuation stays ("don't"), and a piece of punctuation alone yields no word.
std::vector<std::string> words(std::string_view text, const std::vector<std::string>& vocabulary) {
  auto chars = unicode::decode(vocabulary::apply_vocabulary(text, vocabulary));
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < chars.size()) {
    while (i < chars.size() && unicode::is_whitespace(chars[i])) ++i;
    std::size_t start = i;
    while (i < chars.size() && !unicode::is_whitespace(chars[i])) ++i;
    std::size_t end = i;
    while (start < end && !unicode::is_alphanumeric(chars[start])) ++start;
    while (end > start && !unicode::is_alphanumeric(chars[end - 1])) --end;
    if (start < end) {
      std::u32string piece;
      for (std::size_t k = start; k < end; ++k) piece += unicode::lower(chars[k]);
      out.push_back(unicode::encode(piece));
    }
  }
  return out;
}
}  // namespace

bool preserves_transcript(std::string_view base, std::string_view biased, const std::vector<std::string>& vocabulary) {
  // A blank biased text is refused even when the base is blank too.
  if (core::unicode::trim(biased).empty()) return false;
  return words(base, vocabulary) == words(biased, vocabulary);
}

}  // namespace parakeet_engine::vocabulary_bias
