#include "parakeet_engine/vocabulary.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/log.h"
#include "core/unicode_text.h"
#include "parakeet_engine/unicode_text.h"
#include "parakeet_engine/word_lists.h"

namespace parakeet_engine::vocabulary {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::transcription::vocabulary";
constexpr std::size_t kMaxWindow = 4;

std::shared_mutex& active_lock() {
  static std::shared_mutex lock;
  return lock;
}
std::vector<std::string>& active() {
  static std::vector<std::string> terms;
  return terms;
}

std::u32string normalize_chars(std::u32string_view text) {
  std::u32string out;
  for (char32_t c : text) {
    if (unicode::is_alphanumeric(c)) out += unicode::lower(c);
  }
  return out;
}

std::size_t allowance(std::size_t length) { return length >= 13 ? 3 : length >= 8 ? 2 : 1; }

// Levenshtein distance when it is within `limit`, giving up as soon as a whole row is past it.
std::optional<std::size_t> distance_within(const std::u32string& a, const std::u32string& b, std::size_t limit) {
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    std::size_t row_min = current[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      row_min = std::min(row_min, current[j]);
    }
    if (row_min > limit) return std::nullopt;
    std::swap(previous, current);
  }
  if (previous[b.size()] > limit) return std::nullopt;
  return previous[b.size()];
}

struct Term {
  std::u32string normalized;
  std::string_view replacement;
  // The pieces the term itself is written in: its words, the humps of a camel-case word ("Open" "AI"), its
  // letters and digits apart ("Q" "3"); an acronym may also be spoken letter by letter.
  std::vector<std::u32string> parts;
  std::vector<bool> acronym;
};

bool is_upper(char32_t c) { return unicode::is_alphabetic(c) && unicode::lower(c) != std::u32string(1, c); }
bool is_digit(char32_t c) { return unicode::is_alphanumeric(c) && !unicode::is_alphabetic(c); }

Term make_term(std::string_view trimmed) {
  Term term{{}, trimmed, {}, {}};
  auto chars = unicode::decode(trimmed);
  std::u32string part;
  bool all_upper = true;
  auto close = [&] {
    if (part.empty()) return;
    term.acronym.push_back(all_upper && part.size() > 1);
    term.parts.push_back(std::move(part));
    part.clear();
    all_upper = true;
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (!unicode::is_alphanumeric(c)) {
      close();
      continue;
    }
    if (i > 0 && unicode::is_alphanumeric(chars[i - 1])) {
      char32_t before = chars[i - 1];
      bool next_lower = i + 1 < chars.size() && unicode::is_alphabetic(chars[i + 1]) && !is_upper(chars[i + 1]);
      if (is_digit(before) != is_digit(c) || (is_upper(c) && !is_upper(before) && !is_digit(before)) ||
          (is_upper(c) && is_upper(before) && next_lower)) {
        close();
      }
    }
    if (!is_upper(c) && !is_digit(c)) all_upper = false;
    part += unicode::lower(c);
  }
  close();
  for (const auto& p : term.parts) term.normalized += p;
  return term;
}

// The edit distance by which `key` matches the term, when it does.
std::optional<std::size_t> match_distance(const std::u32string& key, const Term& term) {
  if (key == term.normalized) return 0;
  std::size_t length = term.normalized.size();
  if (length < 4) return std::nullopt;
  std::size_t limit = allowance(length);
  std::size_t difference = key.size() > length ? key.size() - length : length - key.size();
  if (difference > limit) return std::nullopt;
  return distance_within(key, term.normalized, limit);
}

using Words = std::vector<std::u32string_view>;

std::u32string joined_words(const Words& words, std::size_t from, std::size_t count) {
  std::u32string joined;
  for (std::size_t k = from; k < from + count; ++k) joined += words[k];
  return joined;
}

// A near match may reach into a neighbouring word ("the quarterly budget" is three edits from "Quarterly
// Budget"); the window keeps the term only when no shorter run of its words matches it as closely.
bool absorbs_a_word(const Words& words, std::size_t from, std::size_t count, const Term& term, std::size_t distance) {
  for (std::size_t length = 1; length < count; ++length) {
    for (std::size_t start = from; start + length <= from + count; ++start) {
      auto inner = match_distance(normalize_chars(joined_words(words, start, length)), term);
      if (inner && *inner <= distance) return true;
    }
  }
  return false;
}

// Whether the window's words are the term's own pieces in order (exactly, an acronym maybe letter by letter).
bool follows_parts(const std::vector<std::u32string>& keys, const Term& term) {
  std::size_t k = 0;
  for (std::size_t p = 0; p < term.parts.size(); ++p) {
    if (k < keys.size() && keys[k] == term.parts[p]) {
      ++k;
      continue;
    }
    if (!term.acronym[p]) return false;
    for (char32_t letter : term.parts[p]) {
      if (k >= keys.size() || keys[k] != std::u32string(1, letter)) return false;
      ++k;
    }
  }
  return k == keys.size();
}

bool common(const std::u32string& key) { return word_lists::is_common(unicode::encode(key)); }
bool known(const std::u32string& key) { return word_lists::is_known(unicode::encode(key)); }

// Whether the recogniser plausibly wrote the window when the term was said. An everyday word is what was
// heard, unless it is the term's own word; and ordinary words that only sound like the term when run
// together ("and a" for "Anna", "red is" for "Redis") are two words that were said, not one misheard.
bool plausibly_misheard(const Words& words, std::size_t from, std::size_t count, const Term& term,
                        std::size_t distance) {
  std::vector<std::u32string> keys;
  for (std::size_t k = from; k < from + count; ++k) {
    if (auto key = normalize_chars(words[k]); !key.empty()) keys.push_back(std::move(key));
  }
  if (keys.size() == 1) return distance == 0 || !common(keys[0]);
  if (distance == 0 && follows_parts(keys, term)) return true;
  if (keys.size() == term.parts.size()) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] != term.parts[k] && common(keys[k])) return false;
    }
    return true;
  }
  return std::any_of(keys.begin(), keys.end(), [](const auto& key) { return !known(key); });
}

}  // namespace

std::string normalize(std::string_view text) { return unicode::encode(normalize_chars(unicode::decode(text))); }

std::string trailing_of(std::string_view text) {
  auto chars = unicode::decode(text);
  std::size_t start = chars.size();
  while (start > 0 && !unicode::is_alphanumeric(chars[start - 1])) --start;
  return unicode::encode(std::u32string_view(chars).substr(start));
}

void set_active_vocabulary(std::vector<std::string> terms) {
  std::unique_lock lock(active_lock());
  if (terms.empty()) {
    core::log::debug(kTarget, "Custom vocabulary cleared");
  } else {
    core::log::info(kTarget, "Custom vocabulary active for this recording: {} term(s)", terms.size());
  }
  active() = std::move(terms);
}

std::string apply_active(std::string_view text) {
  std::shared_lock lock(active_lock());
  if (active().empty()) return std::string(text);
  return apply_vocabulary(text, active());
}

std::string apply_vocabulary(std::string_view text, const std::vector<std::string>& vocabulary) {
  if (text.empty() || vocabulary.empty()) return std::string(text);
  std::vector<Term> terms;
  for (const auto& entry : vocabulary) {
    std::string_view trimmed = core::unicode::trim(entry);
    if (trimmed.empty()) continue;
    auto term = make_term(trimmed);
    if (term.normalized.empty()) continue;
    terms.push_back(std::move(term));
  }
  if (terms.empty()) return std::string(text);

  // Words keep the one white-space character that ends them.
  auto chars = unicode::decode(text);
  Words words;
  std::u32string_view all(chars);
  std::size_t start = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (unicode::is_whitespace(chars[i])) {
      words.push_back(all.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < chars.size()) words.push_back(all.substr(start));

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < words.size()) {
    bool matched = false;
    for (std::size_t n = std::min(kMaxWindow, words.size() - i); n >= 1 && !matched; --n) {
      std::u32string joined = joined_words(words, i, n);
      auto key = normalize_chars(joined);
      if (key.empty()) continue;
      for (const auto& term : terms) {
        auto distance = match_distance(key, term);
        if (!distance || (n > 1 && absorbs_a_word(words, i, n, term, *distance)) ||
            !plausibly_misheard(words, i, n, term, *distance)) {
          continue;
        }
        out += term.replacement;
        out += trailing_of(unicode::encode(joined));
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += unicode::encode(words[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace parakeet_engine::vocabulary
