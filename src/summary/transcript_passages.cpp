/*
 * Picks the parts of a transcript that bear on a question and fit a byte budget. Segments are
 * joined into passages, the query is cut down to terms, and passages are scored by the terms their
 * words contain. Passages and query go through the same splitting and lower-casing, which lets a
 * plain substring test match them. The choice works on passage indexes, the opening first and then
 * the ranked passages, and the excerpt is written last, in transcript order.
 */
#include "summary/transcript_passages.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "core/text.h"
#include "core/unicode_text.h"

namespace summary::passages {
namespace {

constexpr std::size_t kPassageBytes = 500;
constexpr std::size_t kOpeningBytes = 600;
// Covers what is written around a passage: a heading such as [05:09] with its line feed (8 bytes),
// the line feed after the text (1) and a gap marker (6, the ellipsis taking 3), 15 in all. A start
// from 100 to 999 minutes adds a digit and makes it 16.
constexpr std::size_t kHeadingAllowance = 16;
constexpr std::size_t kShortestTerm = 3;
constexpr std::size_t kStemFrom = 6;
constexpr std::size_t kNeighbouredCandidates = 2;
constexpr std::string_view kGap = "[\u2026]\n";

// German and English words of questions about a meeting that say nothing about where the answer is.
constexpr std::string_view kStopWords[] = {
    "der",        "die",       "das",     "den",        "dem",        "des",
    "ein",        "eine",      "einen",   "einem",      "einer",      "und",
    "oder",       "aber",      "mit",     "von",        "für",        "auf",
    "aus",        "bei",       "nach",    "zum",        "zur",        "über",
    "unter",      "ist",       "sind",    "war",        "waren",      "wird",
    "werden",     "wurde",     "hat",     "haben",      "hatte",      "ich",
    "du",         "wir",       "ihr",     "sie",        "er",         "es",
    "man",        "was",       "wer",     "wie",        "wo",         "wann",
    "warum",      "welche",    "welcher", "welches",    "nicht",      "noch",
    "auch",       "nur",       "schon",   "dass",       "denn",       "dann",
    "also",       "hier",      "dort",    "gibt",       "gab",        "meeting",
    "besprochen", "gesagt",    "genau",   "eigentlich", "mal",        "doch",
    "ja",         "nein",      "okay",    "fasse",      "zusammen",   "zusammenfassung",
    "überblick",  "kurz",      "alles",   "wichtigste", "the",        "and",
    "for",        "are",       "was",     "were",       "has",        "have",
    "had",        "did",       "does",    "what",       "who",        "when",
    "where",      "why",       "how",     "which",      "that",       "this",
    "with",       "about",     "from",    "you",        "they",       "said",
    "say",        "discussed", "there",   "their",      "not",        "any",
    "can",        "summarize", "summary", "overview",   "everything", "main"};

// Expects a lower-cased, unstemmed word, as the list is held in that form.
bool is_stop_word(std::string_view word) {
  static const std::unordered_set<std::string_view> words(std::begin(kStopWords), std::end(kStopWords));
  return words.contains(word);
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string lower_word(std::string_view word) {
  if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return core::text::ascii_lower(word);
  }
  return core::unicode::lower(word);
}

// Minutes run on past 59: 3725.9 seconds become [62:05]. Infinity also counts as 0, and the cap
// keeps the cast within the integer's range.
std::string heading(double start) {
  // Negative starts and NaN are the recording's first second.
  const auto seconds = start > 0 && std::isfinite(start) ? static_cast<std::int64_t>(std::min(start, 1e15)) : 0;
  return fmt::format("[{:02}:{:02}]\n", seconds / 60, seconds % 60);
}

// The passages chosen so far, marked by index; used is the sum of cost() over the marked ones.
struct Selection {
  const std::vector<Passage>& passages;
  std::size_t budget;
  // Sized from passages, which must stay declared above it, since members are initialised in the
  // order of their declaration.
  std::vector<bool> selected = std::vector<bool>(passages.size(), false);
  std::size_t used = 0;

  std::size_t cost(std::size_t at) const { return passages[at].text.size() + kHeadingAllowance; }
  bool fits(std::size_t at) const { return used + cost(at) <= budget; }
  // Makes no check of its own: callers ask fits() first, which keeps used within budget.
  void take(std::size_t at) {
    selected[at] = true;
    used += cost(at);
  }
  // An index past the end is ignored, so a caller may ask for the neighbour after the last
  // passage.
  void take_if_fits(std::size_t at) {
    if (at < passages.size() && !selected[at] && fits(at)) take(at);
  }
};

}  // namespace

std::string_view first_chars(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  // Only bytes that start a character are counted, and the cut falls before the start of the next
  // one: two characters of "für" are the three bytes of "fü". A shorter text comes back whole.
  for (std::size_t at = 0; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == chars) return text.substr(0, at);
  return text;
}

bool is_word_character(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// "Q3-Plan" gives "q3" and "plan". Each word is sliced from the original bytes and then
// lower-cased.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t word_start = -1;
  auto close = [&](std::int32_t end) {
    if (word_start >= 0)
      words.push_back(
          lower_word(text.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(end - word_start))));
    word_start = -1;
  };
  for (std::int32_t at = 0; at < size;) {
    const std::int32_t start = at;
    UChar32 c;
    U8_NEXT(text.data(), at, size, c);
    // U8_NEXT sets c negative for malformed UTF-8, which therefore ends a word like any separator.
    if (c >= 0 && is_word_character(static_cast<char32_t>(c))) {
      if (word_start < 0) word_start = start;
    } else {
      close(start);
    }
  }
  // Closes a word that runs up to the end of the text, where no separator follows.
  close(size);
  return words;
}

// The term may sit anywhere in a word: for "plan" both "planung" and "projektplan" count, each
// once.
std::vector<std::size_t> score_passages(const std::vector<Passage>& passages, std::string_view term) {
  std::vector<std::size_t> counts;
  counts.reserve(passages.size());
  for (const auto& passage : passages)
    counts.push_back(static_cast<std::size_t>(std::count_if(passage.words.begin(), passage.words.end(),
                                                            [&](const std::string& w) { return w.contains(term); })));
  return counts;
}

std::vector<Passage> cut_passages(const std::vector<database::repositories::Transcript>& segments) {
  std::vector<Passage> passages;
  bool open = false;
  for (const auto& segment : segments) {
    if (!open) {
      passages.push_back({segment.audio_start_time, {}, {}});
      open = true;
    } else {
      passages.back().text += '\n';
    }
    passages.back().text +=
        fmt::format("{}: {}", segment.speaker.value_or("Unknown"), core::unicode::trim(segment.transcript));
    // The size is tested after a segment is added, so segments are never split and a passage can
    // exceed the threshold. Two lines of 300 bytes make one passage of 601.
    if (passages.back().text.size() >= kPassageBytes) open = false;
  }
  // Taken from the finished text, speaker names included, so a question that names a speaker can
  // match those lines.
  for (auto& passage : passages) passage.words = words_of(passage.text);
  return passages;
}

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (auto& word : words_of(query)) {
    // Tested before stemming, because the list holds whole words.
    if (is_stop_word(word)) continue;
    std::string term;
    if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      term = std::move(word);
    } else {
      const std::size_t chars = char_count(word);
      if (chars < kShortestTerm) continue;
      // Lengths are in characters, not bytes. "Was kostet Phase 3?" gives "kost", "phase" and "3":
      // the first word is a stop word, "kostet" has six characters and loses two, and a number
      // stays at any length.
      term = chars >= kStemFrom ? std::string(first_chars(word, chars - 2)) : std::move(word);
    }
    // Compared after stemming, so "termine" and "termins" both become "termi" and count once.
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
  }
  return terms;
}

std::vector<double> passage_scores(const std::vector<Passage>& passages, const std::vector<std::string>& terms) {
  const auto total = static_cast<double>(passages.size());
  std::vector<double> scores(passages.size(), 0.0);
  for (const auto& term : terms) {
    const auto counts = score_passages(passages, term);
    const auto df = std::count_if(counts.begin(), counts.end(), [](std::size_t c) { return c > 0; });
    // A term found nowhere adds nothing, and skipping it avoids a division by zero.
    if (df == 0) continue;
    // Rare terms weigh more, and repeats within a passage add less and less. With 10 passages, 2
    // of them holding the term, idf is ln 6, about 1.79; three matching words in one passage then
    // add about 3.76.
    const double idf = std::log(total / static_cast<double>(df) + 1.0);
    for (std::size_t at = 0; at < passages.size(); ++at)
      if (counts[at] > 0) scores[at] += idf * (std::log(static_cast<double>(counts[at])) + 1.0);
  }
  return scores;
}

std::optional<std::string> select_relevant_passages(const std::vector<database::repositories::Transcript>& segments,
                                                    std::string_view query, std::size_t budget) {
  const auto passages = cut_passages(segments);
  const auto terms = query_terms(query);
  if (passages.empty() || terms.empty()) return std::nullopt;

  const auto scores = passage_scores(passages, terms);
  std::vector<std::size_t> ranked;
  // A score above zero means at least one term matched, since each match adds ln 2 or more.
  for (std::size_t at = 0; at < passages.size(); ++at)
    if (scores[at] > 0.0) ranked.push_back(at);
  if (ranked.empty()) return std::nullopt;
  // Equal scores keep transcript order.
  std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });

  Selection selection{passages, budget};
  std::size_t walked = 0;
  // The opening claims its share of the budget before any ranked passage. Passages of 520 bytes
  // yield two, as 520 is still below the 600 to be walked; the first one that does not fit ends
  // the walk.
  for (std::size_t at = 0; at < passages.size() && walked < kOpeningBytes; ++at) {
    if (!selection.selected[at] && !selection.fits(at)) break;
    if (!selection.selected[at]) selection.take(at);
    walked += passages[at].text.size();
  }
  for (std::size_t rank = 0; rank < ranked.size(); ++rank) {
    const std::size_t at = ranked[rank];
    // A passage too large for what is left is passed over, and a smaller one further down the
    // ranking can still get in.
    selection.take_if_fits(at);
    // The best two also bring their neighbours: an answer often runs over a passage's edge.
    if (rank < kNeighbouredCandidates && selection.selected[at]) {
      // Neighbours are taken before the next rank is tried, so they can use up space that a
      // lower-ranked passage would have had.
      selection.take_if_fits(at + 1);
      if (at > 0) selection.take_if_fits(at - 1);
    }
  }

  std::string excerpt;
  std::optional<std::size_t> last_written;
  for (std::size_t at = 0; at < passages.size(); ++at) {
    if (!selection.selected[at]) continue;
    // With passages 0, 1 and 4 chosen out of 6, one marker stands before 4 and another after it; 0
    // and 1 follow each other without one.
    if (last_written && *last_written + 1 != at) excerpt += kGap;
    if (passages[at].start_seconds) excerpt += heading(*passages[at].start_seconds);
    excerpt += passages[at].text;
    excerpt += '\n';
    last_written = at;
  }
  if (last_written && *last_written + 1 != passages.size()) excerpt += kGap;
  // A budget too small for any candidate gives an empty string here; nullopt is kept for a query
  // that yields no terms or matches nothing, and for an empty transcript.
  return excerpt;
}

}  // namespace summary::passages
