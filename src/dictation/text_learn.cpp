/*
 * Compares a text before and after editing and draws pairs of heard and corrected phrases from the
 * differences. Both texts are split into words, a longest common subsequence lines them up, and
 * each stretch that differs becomes a candidate. learn_change then narrows every candidate to its
 * changed words and refuses what is not a small correction. Nothing is stored here; the pairs go
 * back to the caller.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/unicode_text.h"
#include "dictation/text.h"

namespace dictation::text {
namespace {

// Bounds the table in learn, whose size grows with the product of both word counts, and keeps its
// entries well within 16 bits.
constexpr std::size_t kMaxWords = 500;
constexpr std::size_t kMaxChanges = 4;
constexpr std::size_t kMaxPhraseWords = 3;
constexpr std::size_t kMinCorrected = 3;
// The largest distance, as a share of the longer phrase, at which two phrases still count as one
// phrase misheard.
constexpr double kMaxDistance = 0.45;
// Entries are lower case, as words are lowered before the search. One of these in the changed
// phrase is enough to refuse it, so "the" to "then" is not learned although it differs by a single
// letter.
constexpr std::array<std::string_view, 28> kStopWords{
    "the", "and",   "for",  "not", "yes",  "no",  "this", "that", "will", "can", "cannot", "der", "die", "das",
    "und", "nicht", "kein", "ja",  "nein", "ein", "ist",  "war",  "mit",  "den", "dem",    "von", "ich", "du"};

std::vector<UChar32> decode(std::string_view text) {
  std::vector<UChar32> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT reports malformed bytes as a negative value; U+FFFD takes their place, so they still
    // count in the distance.
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// Covers the whole number category, so "½" and Roman numeral characters count as well as digits.
bool is_numeric(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

bool has_numeric(std::string_view text) {
  auto points = decode(text);
  return std::any_of(points.begin(), points.end(), is_numeric);
}

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i == from ? "" : " ") + words[i];
  return out;
}

std::string join(const std::vector<std::string>& words) { return join(words, 0, words.size()); }

std::size_t levenshtein(const std::vector<UChar32>& a, const std::vector<UChar32>& b) {
  // One row replaces the full table. Before its update row[j] still holds the value from the row
  // above, row[j - 1] already holds the new value to the left, and diagonal keeps the old value
  // that was overwritten there.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Lower case, spaces removed.
std::vector<UChar32> normalised(const std::string& phrase) {
  auto points = decode(core::unicode::lower(phrase));
  // Without spaces "data base" and "database" are at distance 0, so a wrongly split word can be
  // learned.
  std::erase(points, U' ');
  return points;
}

}  // namespace

std::size_t code_points(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "über" has 5 bytes and 4
  // code points.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // Byte offsets of the first and one past the last alphanumeric of the current run.
  std::int32_t first = -1, last = -1;
  auto close = [&] {
    // Cuts from the first to the last letter or digit, so outer punctuation goes and inner stays:
    // "(don't)," gives "don't". A run with neither, such as a lone dash, gives no word.
    if (first >= 0) out.emplace_back(text.substr(first, last - first));
    first = last = -1;
  };
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      close();
      continue;
    }
    if (c >= 0 && u_isalnum(c)) {
      if (first < 0) first = start;
      last = at;
    }
  }
  close();
  return out;
}

// Both sides may carry unchanged words around the change; these are stripped before the limits on
// phrase length apply.
std::optional<Pair> learn_change(std::string_view removed, std::string_view inserted) {
  const auto heard_words = words(removed);
  const auto corrected_words = words(inserted);
  if (heard_words.empty() || heard_words.size() > kMaxWords || corrected_words.size() > kMaxWords) return std::nullopt;
  std::size_t prefix = 0;
  while (prefix < heard_words.size() && prefix < corrected_words.size() &&
         heard_words[prefix] == corrected_words[prefix])
    ++prefix;
  std::size_t suffix = 0;
  // The search from the end stops short of the common prefix, so no word is counted twice and the
  // subtractions below cannot wrap. For "go go" to "go" the prefix is 1 and the suffix 0, which
  // leaves no corrected word, and the change is refused.
  while (suffix < heard_words.size() - prefix && suffix < corrected_words.size() - prefix &&
         heard_words[heard_words.size() - 1 - suffix] == corrected_words[corrected_words.size() - 1 - suffix])
    ++suffix;
  const std::size_t heard_count = heard_words.size() - prefix - suffix;
  const std::size_t corrected_count = corrected_words.size() - prefix - suffix;
  if (heard_count < 1 || heard_count > kMaxPhraseWords || corrected_count < 1 || corrected_count > kMaxPhraseWords)
    return std::nullopt;
  const std::string heard = join(heard_words, prefix, prefix + heard_count);
  const std::string corrected = join(corrected_words, prefix, prefix + corrected_count);
  if (has_numeric(heard) || has_numeric(corrected) || code_points(corrected) < kMinCorrected) return std::nullopt;
  auto is_stop_word = [](const std::string& word) {
    const std::string lower = core::unicode::lower(word);
    return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
  };
  if (std::any_of(heard_words.begin() + prefix, heard_words.begin() + prefix + heard_count, is_stop_word) ||
      std::any_of(corrected_words.begin() + prefix, corrected_words.begin() + prefix + corrected_count, is_stop_word))
    return std::nullopt;
  const auto a = normalised(heard);
  const auto b = normalised(corrected);
  const std::size_t longer = std::max(a.size(), b.size());
  // "colour" to "color" gives 1/6, about 0.17, and passes; "house" to "garden" gives 5/6 and
  // fails. A change of case alone, "berlin" to "Berlin", has distance 0 and is learned.
  const double ratio = static_cast<double>(levenshtein(a, b)) / static_cast<double>(longer < 2 ? 1 : longer);
  if (ratio > kMaxDistance || heard == corrected) return std::nullopt;
  return Pair{heard, corrected};
}

std::vector<Pair> learn(std::string_view before, std::string_view after) {
  const auto a = words(before);
  const auto b = words(after);
  if (a.empty() || b.empty() || a.size() > kMaxWords || b.size() > kMaxWords) return {};
  const std::size_t n = a.size(), m = b.size();
  // lcs[i][j]: the longest common subsequence of a[i..] and b[j..].
  std::vector<std::vector<std::uint16_t>> lcs(n + 1, std::vector<std::uint16_t>(m + 1, 0));
  // Filled from the end, since each cell needs the cells below, to the right and diagonally below
  // it. The walk further down can then run forwards.
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      lcs[i][j] =
          a[i] == b[j] ? static_cast<std::uint16_t>(lcs[i + 1][j + 1] + 1) : std::max(lcs[i + 1][j], lcs[i][j + 1]);

  std::vector<Pair> changes;
  std::vector<std::string> removed, inserted;
  // Closes the current stretch as one change. It runs at each common word and once after the walk,
  // and does nothing while both lists are empty.
  auto emit = [&] {
    if (removed.empty() && inserted.empty()) return;
    changes.emplace_back(join(removed), join(inserted));
    removed.clear();
    inserted.clear();
  };
  // For "we use data base here" and "we use database here" the walk gathers "data", "base" and
  // "database" between the common words and emits them as one change.
  for (std::size_t i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && a[i] == b[j]) {
      emit();
      ++i, ++j;
    } else if (i >= n) {
      inserted.push_back(b[j++]);
    } else if (j >= m) {
      removed.push_back(a[i++]);
    } else if (lcs[i][j + 1] > lcs[i + 1][j]) {
      // Passing over the new word keeps the longer common remainder; on a tie the old word is
      // taken first.
      inserted.push_back(b[j++]);
    } else {
      removed.push_back(a[i++]);
    }
  }
  emit();

  // With too many changes the edit counts as a rewrite and nothing is learned: up to 3 old words
  // allow 1 change, 5 allow 2, and 8 or more allow 4. Plain insertions and deletions count here
  // too, although learn_change refuses them.
  const std::size_t limit = n > 3 ? std::min(kMaxChanges, n / 2) : 1;
  if (changes.size() > kMaxChanges || changes.size() > limit) return {};
  std::vector<Pair> pairs;
  for (const auto& [gone, added] : changes)
    if (auto pair = learn_change(gone, added)) pairs.push_back(std::move(*pair));
  return pairs;
}

}  // namespace dictation::text
