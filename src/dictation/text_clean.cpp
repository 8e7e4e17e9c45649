/*
 * Rewrites dictated text step by step: takes out filler words, swaps phrases from a list of pairs
 * and shapes the ending to a tone. It also settles the editing language and sorts an application
 * name into a category. The functions share only constant tables and return new strings, so the
 * order in which they are applied is the caller's choice. Positions are byte offsets into UTF-8,
 * while letters are judged by whole code points. Where the language is unsupported or a pattern
 * fails to compile, the text comes back unedited, at most trimmed.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/unicode_text.h"
#include "dictation/text.h"
#include "dictation/text_regex.h"
#include "dictation/text_unicode.h"

namespace dictation::text {
namespace {

// Entries are lower case, because editing_language compares them with words of the lowered
// transcript. A word common to both languages would raise both counts and decide nothing.
constexpr std::array kEnglishMarkers{"i",     "we",    "me",    "my",     "do",     "is",      "to",       "the",
                                     "you",   "not",   "are",   "and",    "this",   "that",    "with",     "your",
                                     "hello", "would", "comma", "please", "should", "scratch", "paragraph"};
constexpr std::array kGermanMarkers{"der",   "die",   "das",   "wir",    "ich",    "und",    "bin",   "sie",
                                    "ist",   "du",    "kann",  "sind",   "bitte",  "hallo",  "nicht", "deine",
                                    "komma", "heute", "danke", "absatz", "möchte", "streich"};
// These settle the language when they are the whole transcript. Some, such as "full stop", contain
// no marker word and would otherwise end as "auto".
constexpr std::array kEnglishPhrases{"comma",         "new line",      "full stop",       "scratch that",
                                     "new paragraph", "question mark", "exclamation mark"};
constexpr std::array kGermanPhrases{"komma",        "absatz",       "neue zeile",   "streich das",
                                    "neuer absatz", "fragezeichen", "punkt setzen", "ausrufezeichen"};

constexpr const char* kEnglishFillers = "(?i)\\b(?:um|uh|uhm|erm)\\b[, ]*";
constexpr const char* kGermanFillers = "(?i)\\b(?:ähm|äh|öh)\\b[, ]*";

struct Category {
  const char* name;
  // Places a row leaves unfilled are null pointers, which category has to skip.
  std::array<const char*, 5> parts;
};
// Order counts: the first row with a matching part wins. Parts must be lower case, as the name is
// lowered before the search.
constexpr std::array kCategories{
    Category{"work", {"slack", "teams", "mattermost"}},
    Category{"email", {"mail", "outlook", "thunderbird", "superhuman"}},
    Category{"personal", {"whatsapp", "telegram", "signal", "mobilesms", "discord"}},
};

template <std::size_t N>
bool listed(const std::array<const char*, N>& list, std::string_view word) {
  return std::any_of(list.begin(), list.end(), [&](const char* entry) { return word == entry; });
}

// Two letters are enough here, because cleanup has already limited the base language to "en" or
// "de".
bool german(std::string_view language) { return language.substr(0, 2) == "de"; }

// What \w matches in the patterns: a letter, a number or the underscore.
bool word_character(UChar32 c) { return c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// The phrase as a whole word: a boundary only on a side that is a word character, so that a phrase such as
// "C++" or ".NET", which a boundary could never enclose, still matches.
std::string whole_word(std::string_view heard) {
  // Both ends of the phrase are read, so it must not be empty; replace drops blank phrases before
  // calling this.
  std::string out;
  if (word_character(code_point_at(heard, 0, nullptr))) out += "\\b";
  // Escaping makes the plus signs of "C++" stand for themselves instead of acting as quantifiers.
  out += escape(heard);
  if (word_character(last_code_point(heard))) out += "\\b";
  return out;
}

}  // namespace

// --- the operations ---

bool supported_language(std::string_view language) {
  // "en-US" and "en_GB" both reduce to "en". The comparison is case-sensitive, so "EN" is refused,
  // as is "auto".
  const std::string_view base = language.substr(0, language.find_first_of("-_"));
  return base == "en" || base == "de";
}

std::string editing_language(std::string_view transcript, std::string_view language) {
  // An explicit choice is returned untouched, even one that supported_language refuses.
  if (!language.empty() && language != "auto") return std::string(language);
  const std::string lowered = core::unicode::lower(transcript);
  std::string_view whole = core::unicode::trim(lowered);
  // Closing marks go first, so "Comma." is still recognised as the bare phrase.
  while (!whole.empty() && std::string_view("!,.?").find(whole.back()) != std::string_view::npos)
    whole.remove_suffix(1);
  if (listed(kEnglishPhrases, whole)) return "en";
  if (listed(kGermanPhrases, whole)) return "de";

  int english = 0, german_count = 0;
  std::size_t at = 0, word_start = 0;
  // Counts the run of letters from word_start up to end. Two separators in a row give an empty
  // run, which is skipped.
  auto count_word = [&](std::size_t end) {
    const std::string_view word = std::string_view(lowered).substr(word_start, end - word_start);
    if (word.empty()) return;
    english += listed(kEnglishMarkers, word);
    german_count += listed(kGermanMarkers, word);
  };
  while (at < lowered.size()) {
    std::size_t next = 0;
    const UChar32 c = code_point_at(lowered, at, &next);
    // Any non-letter ends a word, so "don't" is looked up as "don" and "t".
    if (!u_isalpha(c)) {
      count_word(at);
      word_start = next;
    }
    at = next;
  }
  // The last word has no separator after it, so it is counted here.
  count_word(lowered.size());
  // A language needs two markers and more than twice the other's count: 3 to 1 gives "en", while 4
  // to 2 stays "auto".
  if (english >= 2 && english > 2 * german_count) return "en";
  if (german_count >= 2 && german_count > 2 * english) return "de";
  return "auto";
}

std::string cleanup(std::string_view text, std::string_view language, bool enabled) {
  if (!enabled || !supported_language(language)) return std::string(core::unicode::trim(text));
  // The outer repetition takes a run such as "um, uh, " as one match, so the code below looks at
  // the first real word after the whole run.
  const auto fillers =
      Regex::compile(std::string("(?:") + (german(language) ? kGermanFillers : kEnglishFillers) + ")+");
  if (!fillers) return std::string(core::unicode::trim(text));
  // A copy, because the word after a filler may be capitalised in place. Such an edit lies at or
  // after the end of the match, so the offset in previous stays valid even if the capital form has
  // a different length.
  std::string input(text);
  std::string out;
  std::size_t previous = 0;
  for (auto match = fillers->find(input); match; match = fillers->find(input, previous)) {
    const Regex::Span whole = match->front();
    out.append(input, previous, whole.start - previous);
    previous = whole.end;
    const std::string_view before = core::unicode::trim_end(out);
    // Judged on the text kept so far: in "Um, we start" nothing stands before the filler, so the
    // result is "We start".
    const bool sentence_start = before.empty() || before.back() == '.' || before.back() == '!' || before.back() == '?';
    if (sentence_start) {
      // The first word after the filler starts the sentence now.
      std::size_t word = whole.end;
      while (word < input.size()) {
        std::size_t next = 0;
        if (!u_isUWhiteSpace(code_point_at(input, word, &next))) break;
        word = next;
      }
      std::size_t word_end = word;
      bool has_upper = false;
      while (word_end < input.size()) {
        std::size_t next = 0;
        const UChar32 c = code_point_at(input, word_end, &next);
        if (u_isUWhiteSpace(c)) break;
        has_upper = has_upper || u_isupper(c);
        word_end = next;
      }
      std::size_t first_end = 0;
      // A word with a capital further in, such as "pH", keeps its spelling.
      if (word < word_end && u_islower(code_point_at(input, word, &first_end)) && !has_upper)
        input.replace(word, first_end - word, upper(std::string_view(input).substr(word, first_end - word)));
    }
    if (whole.end == whole.start) break;  // the pattern never matches empty; never loop on one that did
  }
  out.append(input, previous);
  return std::string(core::unicode::trim(out));
}

std::string replace(std::string_view text, const std::vector<Pair>& replacements) {
  std::vector<Pair> kept;
  for (const auto& pair : replacements)
    if (!core::unicode::trim(pair.first).empty()) kept.push_back(pair);
  if (kept.empty()) return std::string(text);
  // Longest first, because the regex takes the first alternative that fits: "new york city" must
  // be tried before "new york". The stable sort keeps the caller's order among equal lengths, so
  // of two pairs with the same phrase the earlier one is used.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Pair& a, const Pair& b) { return a.first.size() > b.first.size(); });
  std::string alternatives;
  for (const auto& [heard, corrected] : kept) alternatives += (alternatives.empty() ? "" : "|") + whole_word(heard);
  const auto pattern = Regex::compile("(?i)(?:" + alternatives + ")");
  if (!pattern) return std::string(text);
  std::string out;
  std::size_t previous = 0;
  // Matching runs over the original text only, so an inserted correction is not itself replaced by
  // another pair.
  for (const auto& match : pattern->all(text)) {
    const Regex::Span whole = match.front();
    out.append(text.substr(previous, whole.start - previous));
    const std::string_view found = text.substr(whole.start, whole.end - whole.start);
    const std::string lowered = core::unicode::lower(found);
    // The match does not tell which alternative hit, so the pair is looked up again by its lowered
    // phrase. If none is equal, the found text stays as it was.
    auto same = std::find_if(kept.begin(), kept.end(),
                             [&](const Pair& pair) { return core::unicode::lower(pair.first) == lowered; });
    out += same != kept.end() ? std::string_view(same->second) : found;
    previous = whole.end;
  }
  out.append(text.substr(previous));
  return out;
}

std::string category(std::string_view application) {
  const std::string lowered = core::unicode::lower(application);
  // A part may sit anywhere in the name: "Webmail" contains "mail" and gives "email".
  for (const auto& entry : kCategories)
    for (const char* part : entry.parts)
      if (part && lowered.find(part) != std::string::npos) return entry.name;
  return "other";
}

std::string style(std::string_view text, settings::Tone tone, std::string_view language) {
  if (!supported_language(language) || tone == settings::Tone::natural) return std::string(text);
  if (tone == settings::Tone::casual) {
    std::string_view trimmed = core::unicode::trim_end(text);
    std::size_t word_start = trimmed.size();
    while (word_start > 0) {
      std::int32_t i = static_cast<std::int32_t>(word_start);
      UChar32 c = 0;
      // Steps back over one whole code point, leaving i at its first byte, so the word is never
      // cut inside a character.
      U8_PREV(trimmed.data(), 0, i, c);
      if (u_isUWhiteSpace(c)) break;
      word_start = static_cast<std::size_t>(i);
    }
    const std::string_view word = trimmed.substr(word_start);
    bool digit = false;
    for (std::size_t at = 0; at < word.size();) {
      std::size_t next = 0;
      if (numeric(code_point_at(word, at, &next))) digit = true;
      at = next;
    }
    // Only a plain closing full stop goes, as in "See you soon.". "e.g." has two dots, "Dr." is
    // just three bytes long and "v2." holds a digit, so these keep theirs.
    if (word.ends_with('.') && std::count(word.begin(), word.end(), '.') == 1 && word.size() > 3 && !digit)
      while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
    return std::string(trimmed);
  }
  if (text.empty()) return {};
  std::string out = capitalize_first(text);
  const UChar32 last = last_code_point(out);
  // Only a letter or number at the end gets a full stop; "Really?" already has its mark and stays
  // as it is.
  if (u_isalpha(last) || numeric(last)) out += '.';
  return out;
}

}  // namespace dictation::text
