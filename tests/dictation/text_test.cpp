// The text pipeline: spoken commands, fillers, replacements, application category and tone.
#include "dictation/text.h"

#include <gtest/gtest.h>

namespace dictation::text {
namespace {

// The name becomes the suffix of the GoogleTest case, so it has to be alphanumeric and unique
// within its suite.
struct TextCase {
  const char* name;
  std::string input;
  std::string language;
  std::string expected;
};
// Shared by the two suites that run on TextCase; the suites with a case struct of their own pass a
// lambda instead.
std::string name_of(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

// The language gates the whole step. With "auto" or "fr" the text comes back untouched, outer
// blanks included, while "en-US" is handled like "en".
class Commands : public ::testing::TestWithParam<TextCase> {};
TEST_P(Commands, TurnSpokenCommandsIntoText) {
  EXPECT_EQ(commands(GetParam().input, GetParam().language), GetParam().expected);
}
// A greeting with a capitalised name gets a comma before the break: "Hi Anna new paragraph" gives
// "Hi Anna," and a blank line, while "hello team" gets none, nor does a greeting in which an
// earlier command already changed something. "Scratch that" works as a sentence of its own and
// takes the sentence before it along: "First point. Second point. Scratch that." leaves "First
// point.", and with one sentence before it nothing is left. Inside a longer sentence it stays as
// spoken. A spoken mark replaces a written one before it, so "right. Question mark." ends in a
// single "?".
INSTANTIATE_TEST_SUITE_P(
    Text, Commands,
    ::testing::Values(
        TextCase{"CommaAndFullStop", "Thanks comma see you tomorrow full stop", "en", "Thanks, see you tomorrow."},
        TextCase{"SpokenMarkReplacesWrittenOne", "Is that right. Question mark.", "en", "Is that right?"},
        TextCase{"GreetingBeforeParagraph", "Hi Anna new paragraph see you soon", "en", "Hi Anna,\n\nsee you soon"},
        TextCase{"GreetingBeforeLine", "hello Anna new line", "en", "hello Anna,"},
        TextCase{"GreetingNeedsACapital", "hello team new line more", "en", "hello team\nmore"},
        TextCase{"GreetingOnlyWhenNothingChangedBefore", "Hi comma Anna new line x", "en", "Hi, Anna\nx"},
        TextCase{"TheCommaIsAWord", "I typed the comma here", "en", "I typed the comma here"},
        TextCase{"AddACommaIsAWord", "Add a comma", "en", "Add a comma"},
        TextCase{"InsideQuotation", "He said \u201cnew line\u201d twice", "en", "He said \u201cnew line\u201d twice"},
        TextCase{"ApostropheInAWordOpensNothing", "don't stop new line go", "en", "don't stop\ngo"},
        TextCase{"StraightQuoteOpens", "say 'comma", "en", "say 'comma"},
        TextCase{"ClosedQuotationEnds", "sag \u201ehi\u201c komma ok", "de", "sag \u201ehi\u201c, ok"},
        TextCase{"ScratchThat", "First point. Second point. Scratch that.", "en", "First point."},
        TextCase{"ScratchThatEverything", "Only one scratch that.", "en", "Only one scratch that."},
        TextCase{"ScratchThatTheOnlySentence", "Only one. Scratch that", "en", ""},
        TextCase{"DeleteNotStandAlone", "Second point scratch that and more", "en",
                 "Second point scratch that and more"},
        TextCase{"AbsatzInASentence", "ein langer absatz folgt", "de", "ein langer absatz folgt"},
        TextCase{"AbsatzLooselyPlaced", "Ende. Absatz. Neu", "de", "Ende.\n\nNeu"},
        TextCase{"GermanComma", "Hallo Anna komma wie geht's", "de", "Hallo Anna, wie geht's"},
        TextCase{"GermanDelete", "Erster Satz. Zweiter. Lösche das.", "de", "Erster Satz."},
        TextCase{"AtSign", "mail me at sign example", "en", "mail me @example"},
        TextCase{"AtSignFirst", "at sign example", "en", "@example"},
        TextCase{"AutoUnchanged", "  comma new line  ", "auto", "  comma new line  "},
        TextCase{"FrenchUnchanged", "virgule comma", "fr", "virgule comma"},
        TextCase{"RegionSupported", "yes comma no", "en-US", "yes, no"},
        TextCase{"AnyCase", "one NEW LINE two", "en", "one\ntwo"},
        TextCase{"CapitalsLeftAlone", "hello question mark how are you", "en", "hello? how are you"}),
    name_of);

class Cleanup : public ::testing::TestWithParam<TextCase> {};
// The last argument switches the dropping of fillers on; the trimming of outer blanks happens
// either way.
TEST_P(Cleanup, DropsFillers) { EXPECT_EQ(cleanup(GetParam().input, GetParam().language, true), GetParam().expected); }
// When a filler opened a sentence, the word after it takes over the capital: "um, so we start"
// gives "So we start". A word with a capital of its own, such as iPhone, is left alone.
// Upper-casing may lengthen the text, as "ßo" becomes "SSo", so byte positions taken before it
// don't hold afterwards. Word boundaries must respect umlauts and keep "umbrella" whole. In "so,
// um, yes" one of the two commas goes with the filler.
INSTANTIATE_TEST_SUITE_P(Text, Cleanup,
                         ::testing::Values(TextCase{"FirstWordCapitalised", "um, so we start", "en", "So we start"},
                                           TextCase{"AfterASentence", "We start. Uh, then we stop.", "en",
                                                    "We start. Then we stop."},
                                           TextCase{"WordWithCapitalKept", "um iPhone works", "en", "iPhone works"},
                                           TextCase{"GermanRun", "ähm äh also", "de", "Also"},
                                           TextCase{"GermanUmlautBoundary", "das ist öh gut", "de", "das ist gut"},
                                           TextCase{"InsideASentence", "so, um, yes", "en", "so, yes"},
                                           TextCase{"NotPartOfAWord", "umbrella uh here", "en", "umbrella here"},
                                           TextCase{"FullUpperCasing", "um ßo", "en", "SSo"},
                                           TextCase{"FrenchOnlyTrims", "  euh um oui ", "fr", "euh um oui"}),
                         name_of);

// The language is English here, so it is the switch alone that keeps the filler and its comma.
TEST(Cleanup, OffOnlyTrims) { EXPECT_EQ(cleanup("  um, so  ", "en", false), "um, so"); }

struct LanguageCase {
  const char* name;
  std::string transcript;
  std::string language;
  std::string expected;
};
// The result is what the later steps take as their language, so "auto" means that they leave the
// words as they are.
class EditingLanguage : public ::testing::TestWithParam<LanguageCase> {};
TEST_P(EditingLanguage, ComesFromTheDictationOrTheWords) {
  EXPECT_EQ(editing_language(GetParam().transcript, GetParam().language), GetParam().expected);
}
// A given language wins over the words: an English sentence dictated as "de" stays "de", and a
// region is passed on unchanged. The words are looked at when the language is "auto" or empty. A
// transcript that is nothing but a spoken command decides by that command; otherwise a single
// marker word is too little, so "ok danke" stays "auto".
INSTANTIATE_TEST_SUITE_P(Text, EditingLanguage,
                         ::testing::Values(LanguageCase{"GivenWins", "I think we should go", "de", "de"},
                                           LanguageCase{"RegionPassesThrough", "x", "de-DE", "de-DE"},
                                           LanguageCase{"WholeGermanCommand", "Komma.", "auto", "de"},
                                           LanguageCase{"WholeEnglishCommand", "new line", "auto", "en"},
                                           LanguageCase{"EnglishMarkers", "I think we should go", "auto", "en"},
                                           LanguageCase{"GermanMarkers", "ich bin da", "auto", "de"},
                                           LanguageCase{"OneMarkerUndecided", "ok danke", "auto", "auto"},
                                           LanguageCase{"EmptyIsAuto", "ich möchte heute", "", "de"},
                                           LanguageCase{"ApostropheSeparates", "don't you", "auto", "auto"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An undecided dictation: no fillers dropped, no spoken commands, no tone.
TEST(EditingLanguage, AnUndecidedDictationOnlyLosesItsBlanks) {
  // The sentence holds something for each step to act on if it were English: outer blanks, a
  // filler and a spoken comma.
  const std::string heard = "  ok danke comma um ";
  const std::string language = editing_language(heard, "auto");
  // An assertion, because the comparisons below mean nothing once a language has been decided.
  ASSERT_EQ(language, "auto");
  const std::string cleaned = cleanup(heard, language, true);
  EXPECT_EQ(cleaned, "ok danke comma um");
  EXPECT_EQ(commands(cleaned, language), cleaned);
  // The formal tone is the telling choice here: in a decided language it would add a capital and a
  // full stop.
  EXPECT_EQ(style(cleaned, settings::Tone::formal, language), cleaned);
}

TEST(SupportedLanguage, BaseMustBeEnglishOrGerman) {
  // Both "-" and "_" end the base of the language tag.
  for (const char* yes : {"en", "de", "en-US", "de_DE"}) EXPECT_TRUE(supported_language(yes)) << yes;
  // The base is compared as a whole and with its case, so "eng" and "EN" are both refused.
  for (const char* no : {"EN", "eng", "auto", "", "fr"}) EXPECT_FALSE(supported_language(no)) << no;
}

TEST(Replace, LongestHeardFirstWholeWordsAnyCase) {
  // The shorter "york" is saved before "new york" on purpose: taking the pairs in list order would
  // turn "new york" into "new Yorkshire".
  const std::vector<Pair> saved{{"york", "Yorkshire"}, {"new york", "New York"}, {"  ", "ignored"}, {"a.b", "AB"}};
  // The replacement isn't searched again, or the York just written would become Yorkshire.
  EXPECT_EQ(replace("in new york", saved), "in New York");
  EXPECT_EQ(replace("york", saved), "Yorkshire");
  EXPECT_EQ(replace("NEW YORK", saved), "New York");
  // Neither "york" at the end of a longer word nor at the start of one is a match.
  EXPECT_EQ(replace("newyork yorkie", saved), "newyork yorkie");
  // The dot in a saved phrase stands for itself and not for any character, so "axb" stays.
  EXPECT_EQ(replace("a.b axb", saved), "AB axb");
  // A heard phrase of nothing but blanks is skipped; trimmed to nothing, it could match anywhere.
  EXPECT_EQ(replace("keep", {{" ", "x"}}), "keep");
  EXPECT_EQ(replace("Grüße aus köln", {{"köln", "Köln"}}), "Grüße aus Köln");
}

// A phrase that begins or ends with punctuation needs its word boundary only on its word side.
TEST(Replace, PhrasesWithPunctuationAtTheirEdges) {
  // "C++" is checked for a boundary on its left, which keeps "ABC++", and ".net" on its right,
  // which keeps ".network". "a.b" has letters at both ends and needs both boundaries. The
  // replacement "C++17" contains its own phrase, so a second pass over the result would give
  // "C++1717".
  const std::vector<Pair> saved{{"C++", "C++17"}, {".net", ".NET"}, {"a.b", "AB"}};
  struct Row {
    const char* text;
    const char* expected;
  };
  for (const Row& row :
       {Row{"we write C++ here", "we write C++17 here"}, Row{"c++", "C++17"}, Row{"on .net today", "on .NET today"},
        Row{"ABC++ stays", "ABC++ stays"}, Row{"the .network stays", "the .network stays"}, Row{"axb a.b", "axb AB"},
        Row{"xa.b stays", "xa.b stays"}})
    EXPECT_EQ(replace(row.text, saved), row.expected) << row.text;
}

TEST(Category, FirstListThatMatchesDecides) {
  // An identifier may fit more than one category: "mail.slack.desktop" begins with "mail" and
  // still has to come out as work, so the order in which the lists are tried matters. An unknown
  // or empty application is "other".
  const std::vector<std::pair<std::string, std::string>> rows{{"com.apple.MobileSMS", "personal"},
                                                              {"mail.slack.desktop", "work"},
                                                              {"Thunderbird", "email"},
                                                              {"org.gnome.gedit", "other"},
                                                              {"", "other"}};
  for (const auto& [app, expected] : rows) EXPECT_EQ(category(app), expected) << app;
}

struct StyleCase {
  const char* name;
  std::string input;
  settings::Tone tone;
  std::string language;
  std::string expected;
};
// Language and tone both have to allow a change: "auto" leaves the text alone whatever the tone,
// and so does the natural tone in English.
class Style : public ::testing::TestWithParam<StyleCase> {};
TEST_P(Style, AppliesTheTone) {
  EXPECT_EQ(style(GetParam().input, GetParam().tone, GetParam().language), GetParam().expected);
}
using settings::Tone;
// Casual drops one closing full stop, along with blanks after it, but keeps it where it may belong
// to the word: after the short "Ok", the abbreviations "Dr." and "e.g.", or a digit. Formal raises
// the first letter, umlauts included, and adds a full stop unless a mark such as "?" already
// closes the text. Empty text stays empty and doesn't turn into a lone full stop.
INSTANTIATE_TEST_SUITE_P(Text, Style,
                         ::testing::Values(StyleCase{"CasualDropsPeriod", "See you tomorrow.", Tone::casual, "en",
                                                     "See you tomorrow"},
                                           StyleCase{"CasualThanks", "Thanks.", Tone::casual, "en", "Thanks"},
                                           StyleCase{"CasualShortWordKeeps", "Ok.", Tone::casual, "en", "Ok."},
                                           StyleCase{"CasualTrailingSpaces", "Fine.  ", Tone::casual, "en", "Fine"},
                                           StyleCase{"CasualAbbreviation", "Meet Dr.", Tone::casual, "en", "Meet Dr."},
                                           StyleCase{"CasualTwoPeriods", "for e.g.", Tone::casual, "en", "for e.g."},
                                           StyleCase{"CasualDigit", "Version 2.", Tone::casual, "en", "Version 2."},
                                           StyleCase{"FormalSentence", "thanks for the update", Tone::formal, "en",
                                                     "Thanks for the update."},
                                           StyleCase{"FormalQuestion", "really?", Tone::formal, "en", "Really?"},
                                           StyleCase{"FormalUmlaut", "übermorgen", Tone::formal, "de", "Übermorgen."},
                                           StyleCase{"FormalEmpty", "", Tone::formal, "en", ""},
                                           StyleCase{"AutoUnchanged", "thanks.", Tone::casual, "auto", "thanks."},
                                           StyleCase{"NaturalUnchanged", "thanks.", Tone::natural, "en", "thanks."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dictation::text
