#include "parakeet_engine/vocabulary.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/log.h"
#include "core/unicode_text.h"
#include "parakeet_engine/unicode_text.h"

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
};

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
    auto normalized = normalize_chars(unicode::decode(trimmed));
    if (normalized.empty()) continue;
    terms.push_back({std::move(normalized), trimmed});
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
        if (!distance || (n > 1 && absorbs_a_word(words, i, n, term, *distance))) continue;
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
