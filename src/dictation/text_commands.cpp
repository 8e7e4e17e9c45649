/*
 * Turns spoken commands inside dictated text into the characters or deletions they ask for. The
 * language picks one pattern; each match is looked up in a table, then carried out or left as
 * ordinary words, depending on the text around it. The output grows from left to right while
 * previous marks how much of the input is used up, and a command may trim the end of the output
 * before adding to it. Context is read partly from the input and partly from the output, so the
 * order of steps in the loop matters.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/unicode_text.h"
#include "dictation/text.h"
#include "dictation/text_regex.h"
#include "dictation/text_unicode.h"

namespace dictation::text {
namespace {

// Group 1 is the phrase alone. The optional mark after it is matched too, so "comma." leaves no
// stray full stop behind. A phrase added here also needs a row in command_for, or it stays in the
// text as words.
constexpr const char* kEnglish =
    "(?i)\\b(new paragraph|new line|question mark|exclamation mark|semicolon|comma|full stop|add a period|scratch "
    "that|delete that|at sign)\\b[,.]?";
constexpr const char* kGerman =
    "(?i)\\b(neuer absatz|absatz|neue zeile|fragezeichen|ausrufezeichen|semikolon|komma|punkt setzen|streich "
    "das|lösche das|at zeichen)\\b[,.]?";
constexpr const char* kEnglishGreetings = "hello|hi";
constexpr const char* kGermanGreetings = "hallo|hi";

// After these the phrase is meant as a word: "the comma", "ein Absatz".
constexpr std::array kLiteralBefore{"a",    "the",   "this",  "das",   "die",   "der",    "dem",    "ein",
                                    "eine", "einen", "einem", "einer", "diese", "dieser", "diesen", "einfach"};

// Decides how the end of the output is trimmed before the characters are added; remove adds none
// and cuts back the last sentence instead.
enum class Kind { line_break, punctuation, at_sign, remove };
struct Command {
  Kind kind;
  const char* characters;
};

// Compares exactly with lower-case rows, so the caller has to lower the phrase and leave off the
// mark matched after it.
std::optional<Command> command_for(std::string_view phrase) {
  struct Row {
    const char* phrase;
    Command command;
  };
  static constexpr std::array kRows{
      Row{"new paragraph", {Kind::line_break, "\n\n"}},
      Row{"neuer absatz", {Kind::line_break, "\n\n"}},
      Row{"absatz", {Kind::line_break, "\n\n"}},
      Row{"new line", {Kind::line_break, "\n"}},
      Row{"neue zeile", {Kind::line_break, "\n"}},
      Row{"comma", {Kind::punctuation, ","}},
      Row{"komma", {Kind::punctuation, ","}},
      Row{"semicolon", {Kind::punctuation, ";"}},
      Row{"semikolon", {Kind::punctuation, ";"}},
      Row{"full stop", {Kind::punctuation, "."}},
      Row{"add a period", {Kind::punctuation, "."}},
      Row{"punkt setzen", {Kind::punctuation, "."}},
      Row{"question mark", {Kind::punctuation, "?"}},
      Row{"fragezeichen", {Kind::punctuation, "?"}},
      Row{"exclamation mark", {Kind::punctuation, "!"}},
      Row{"ausrufezeichen", {Kind::punctuation, "!"}},
      Row{"at sign", {Kind::at_sign, "@"}},
      Row{"at zeichen", {Kind::at_sign, "@"}},
      Row{"scratch that", {Kind::remove, ""}},
      Row{"delete that", {Kind::remove, ""}},
      Row{"streich das", {Kind::remove, ""}},
      Row{"lösche das", {Kind::remove, ""}},
  };
  for (const auto& row : kRows)
    if (phrase == row.phrase) return row.command;
  return std::nullopt;
}

// The character that closes a quotation `c` opens; nothing when it opens none.
std::optional<UChar32> closer_of(UChar32 c) {
  switch (c) {
    case 0x27:
      return 0x27;
    case 0x22:
      return 0x22;
    case 0xab:
      return 0xbb;
    // Guillemets are used pointing either way, so each of the two can open a quotation that the
    // other closes.
    case 0xbb:
      return 0xab;
    case 0x2018:
      return 0x2019;
    case 0x201a:
      return 0x2019;
    case 0x201c:
      return 0x201d;
    case 0x201e:
      return 0x201c;
    default:
      return std::nullopt;
  }
}

// Takes the -1 that stands for a missing neighbour and answers false for it.
bool alphanumeric(UChar32 c) { return c >= 0 && (u_isalpha(c) || numeric(c)); }

// Scans from the start of the text and tells whether a quotation is still open at its end. In 'He
// wrote "end comma' one is open, so "comma" stays a word.
bool inside_quotation(std::string_view before) {
  UChar32 closer = -1;  // the character that closes the open quotation; -1 while none is open
  UChar32 previous = -1;
  for (std::size_t at = 0; at < before.size();) {
    std::size_t next = 0;
    const UChar32 c = code_point_at(before, at, &next);
    const UChar32 following = next < before.size() ? code_point_at(before, next, nullptr) : -1;
    // The straight apostrophe in "don't" stands between two letters and must not open a quotation;
    // the first one in 'yes' has a letter on one side only and does.
    const bool word_apostrophe = c == 0x27 && alphanumeric(previous) && alphanumeric(following);
    if (!word_apostrophe) {
      // While a quotation is open only its closer counts, and other marks inside are passed over.
      // This lets U+201C close what U+201E opened, yet open a quotation of its own when none is
      // open.
      if (closer >= 0) {
        if (c == closer) closer = -1;
      } else {
        closer = closer_of(c).value_or(-1);
      }
    }
    previous = c;
    at = next;
  }
  return closer >= 0;
}

// Works byte by byte, so the set must hold ASCII characters only; otherwise part of a multi-byte
// character could be removed.
void drop_trailing(std::string& text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos) text.pop_back();
}

// The word keeps its punctuation: "the," is not equal to "the", so a command spoken after that
// comma is still carried out.
std::string last_word(std::string_view output) {
  const std::string_view trimmed = core::unicode::trim_end(output);
  std::size_t start = trimmed.size();
  while (start > 0) {
    std::int32_t i = static_cast<std::int32_t>(start);
    UChar32 c = 0;
    U8_PREV(trimmed.data(), 0, i, c);
    if (u_isUWhiteSpace(c)) break;
    start = static_cast<std::size_t>(i);
  }
  return core::unicode::lower(trimmed.substr(start));
}

// "Hi Anna" before a line break becomes a salutation line: "Hi Anna,".
void greet(std::string& output, bool german_set) {
  // The anchors require the output to be nothing but a greeting and one to four capitalised words.
  // Only the greeting ignores case, so "hi there" is left alone.
  const auto pattern =
      Regex::compile(std::string("\\A((?i:") + (german_set ? kGermanGreetings : kEnglishGreetings) +
                     ")),?[ ]+(\\p{Lu}[\\p{L}\\p{M}'’\\-]*(?:[ ]+\\p{Lu}[\\p{L}\\p{M}'’\\-]*){0,3}),?\\z");
  if (!pattern) return;
  const auto match = pattern->find(output);
  if (!match) return;
  const auto group = [&](std::size_t i) {
    return output.substr((*match)[i].start, (*match)[i].end - (*match)[i].start);
  };
  // Rebuilding from the groups drops a comma after the greeting and avoids doubling one at the
  // end: "Hello, Anna," becomes "Hello Anna,".
  output = output.substr(0, match->front().start) + group(1) + " " + group(2) + "," + output.substr(match->front().end);
}

}  // namespace

std::string commands(std::string_view text, std::string_view language) {
  if (!supported_language(language)) return std::string(text);
  const bool german_set = language.substr(0, 2) == "de";
  const auto pattern = Regex::compile(german_set ? kGerman : kEnglish);
  if (!pattern) return std::string(text);
  std::string output;
  std::size_t previous = 0;
  for (const auto& match : pattern->all(text)) {
    const Regex::Span whole = match.front();
    if (whole.start < previous) continue;  // inside the spaces an earlier command skipped
    output.append(text.substr(previous, whole.start - previous));
    const std::string_view matched = text.substr(whole.start, whole.end - whole.start);
    const std::string phrase = core::unicode::lower(text.substr(match[1].start, match[1].end - match[1].start));
    const auto command = command_for(phrase);
    // Both sides are taken from the input, so edits made by earlier commands do not affect this
    // test.
    const std::string_view before = core::unicode::trim_end(text.substr(0, whole.start));
    const std::string_view after = core::unicode::trim_start(text.substr(whole.end));
    const bool swallowed_mark = matched.back() == ',' || matched.back() == '.';
    const bool ends_clause = after.empty() || swallowed_mark;
    const auto before_ends_in = [&](std::string_view marks) {
      return before.empty() || marks.find(before.back()) != std::string_view::npos;
    };
    // A deletion needs a clear break on both sides: "Scratch that" after a full stop and at the
    // end of the text qualifies, "scratch that itch" does not.
    const bool stand_alone = before_ends_in("\n!.?") && ends_clause;
    // Also accepts a comma, colon or semicolon in front. Only "absatz" is held to this, as it is
    // an everyday noun too.
    const bool loosely_placed = before_ends_in("\n,.:;!?") && ends_clause;
    // One reason is enough to keep the words. The word before is read from the output, which at
    // this point ends right where the phrase begins.
    const bool literal = !command || inside_quotation(text.substr(0, whole.start)) ||
                         (command->kind == Kind::remove && !stand_alone) || (phrase == "absatz" && !loosely_placed) ||
                         std::any_of(kLiteralBefore.begin(), kLiteralBefore.end(),
                                     [&, word = last_word(output)](const char* entry) { return word == entry; });
    previous = whole.end;
    if (literal) {
      output.append(matched);
    } else if (command->kind == Kind::remove) {
      // The marks that end the sentence go first, or the search would stop at them and remove
      // nothing. "Hello. See you. Scratch that" is first cut to "Hello. See you" and then to
      // "Hello.".
      drop_trailing(output, " !.?");
      const auto cut = output.find_last_of("\n!.?");
      output = cut == std::string::npos ? std::string() : output.substr(0, cut + 1);
    } else {
      if (command->kind == Kind::line_break) {
        drop_trailing(output, " ");
        // Equality means no earlier command has altered the text, so only a greeting still
        // standing as dictated is completed: "Hi Anna new line" gives "Hi Anna," and then the
        // break.
        if (output == before) greet(output, german_set);
      } else {
        drop_trailing(output, " ,;");
      }
      // A spoken mark replaces those already there: "Done. exclamation mark" ends as "Done!".
      if (command->kind == Kind::punctuation) drop_trailing(output, ":;!,.?");
      // The sign is set apart from the word before it and, by the skipping below, joined to the
      // next: "ask at sign team" becomes "ask @team".
      if (command->kind == Kind::at_sign && !output.empty()) output += ' ';
      output += command->characters;
    }
    // Moving previous on passes over the input's spaces, so a new line does not begin with one.
    if (!output.empty() && (output.back() == '@' || output.back() == '\n'))
      while (previous < text.size() && text[previous] == ' ') ++previous;
  }
  output.append(text.substr(previous));
  return std::string(core::unicode::trim(output));
}

}  // namespace dictation::text
