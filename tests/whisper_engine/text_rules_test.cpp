/*
 * Checks the engine's text rules without running a model: cleaning repeated words and sound tags
 * out of a transcript, preparing prompt hints, and locking an automatically detected language. The
 * cleaning rules are a table in which each row is its own test. The hint and lock tests instead
 * run one object through a sequence of calls, so the order of their lines matters. Log messages
 * are part of the expected behaviour and are read back through a capture sink.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "whisper_engine/language_lock.h"
#include "whisper_engine/prompt_bias.h"
#include "whisper_engine/repetition_cleaning.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine_test {
namespace {

using namespace whisper_engine;

struct CleaningRow {
  std::string input;
  std::string expected;
};

// Holds no state; it only ties the row type to the parameterized suite.
class CleaningTable : public ::testing::TestWithParam<CleaningRow> {};

TEST_P(CleaningTable, Cleans) { EXPECT_EQ(clean_repetitive_text(GetParam().input), GetParam().expected); }

// Comparison is exact, so case and whitespace count. "Yes yes yes" becomes "Yes yes" because only
// the two lower-case words are equal. The two-word row keeps its newline, while in the four-word
// row the double space and the tab each become one space.
INSTANTIATE_TEST_SUITE_P(
    Rows, CleaningTable,
    ::testing::Values(CleaningRow{"Thanks for watching!", ""}, CleaningRow{"aaaaaaaaaaa", ""},
                      CleaningRow{"ha ha ha ha", ""}, CleaningRow{"ha ha ha", "ha"},
                      CleaningRow{"we we we need to go", "we need to go"},
                      CleaningRow{"I think I think we should go now", "I think we should go now"},
                      // One repetition goes per pass; 4 repeats in 6 words stay. ("a b a b ..." itself has
                      // only three distinct characters and is dropped before any of this.)
                      CleaningRow{"ab cd ab cd ab cd ab cd ab cd", "ab cd ab cd ab cd"},
                      CleaningRow{"a b a b a b a b a b", ""}, CleaningRow{"Go go Go go Go go Go go", ""},
                      CleaningRow{"Yes yes", "Yes yes"}, CleaningRow{"Yes yes yes", "Yes yes"},
                      CleaningRow{"Yes\nyes", "Yes\nyes"}, CleaningRow{"one  two\tthree four", "one two three four"},
                      CleaningRow{"", ""}, CleaningRow{"so um um um well", ""},
                      // 10 words, 3 distinct: 7 repeats / 10 words is exactly 0.7 and stays.
                      CleaningRow{"x y z x z y x y z x", "x y z x z y x y z x"},
                      // 11 words, 3 distinct: 8 / 11 is above 0.7.
                      CleaningRow{"x y z x z y x y z x y", ""},
                      // Sound tags go, the words around them stay; saying the word is not a tag.
                      CleaningRow{"[laughter]", ""}, CleaningRow{"(Applause) Thank you all", "Thank you all"},
                      CleaningRow{"We heard [MUSIC PLAYING] in the hall", "We heard in the hall"},
                      CleaningRow{"We heard Applause", "We heard Applause"},
                      CleaningRow{"the slaughter scene", "the slaughter scene"}, CleaningRow{"Applause.", ""},
                      CleaningRow{"Laughter", ""}, CleaningRow{"Music playing...", ""},
                      CleaningRow{"*applause* Laughter!", ""}, CleaningRow{"[Applause] Laughter.", ""},
                      CleaningRow{"Laughter, then silence", "Laughter, then silence"}, CleaningRow{"...", "..."}));

TEST(PromptHints, CleaningCutsTrimsAndDropsNul) {
  EXPECT_EQ(clean_hint("   Quarterly review now!   ", kMaxContextBiasChars), "Quarterly review now!");
  EXPECT_EQ(clean_hint(std::string(700, 'a'), 600)->size(), 600u);
  // A hint of nothing but spaces comes back as no hint at all, not as an empty string.
  EXPECT_EQ(clean_hint("      ", 600), std::nullopt);
  EXPECT_EQ(clean_hint(std::nullopt, 600), std::nullopt);
  // The explicit length 5 is needed: built from the bare literal, the string would end at the
  // first NUL and hold only "a".
  EXPECT_EQ(clean_hint(std::string("a\0b\0c", 5), 600), "abc");
  std::string spaced = std::string(599, 'a') + " tail";
  // Trimming comes before the cut and is not repeated after it: of 604 characters the first 600
  // stay, and the last of these is the space.
  EXPECT_EQ(clean_hint(spaced, 600), std::string(599, 'a') + " ");
  // Characters, not bytes: 601 two-byte letters keep 600 of them whole.
  std::string umlauts;
  for (int i = 0; i < 601; ++i) umlauts += "ä";
  EXPECT_EQ(clean_hint(umlauts, 600)->size(), 1200u);
}

TEST(PromptHints, EngineCombinesContextAndVocabulary) {
  WhisperEngine engine("/nonexistent");
  EXPECT_EQ(engine.combined_bias(), std::nullopt);
  engine.set_vocabulary_bias("Kubernetes, Grafana");
  EXPECT_EQ(engine.combined_bias(), "Kubernetes, Grafana");
  core::log::CaptureSink logs;
  engine.set_context_bias("  Weekly sync: Ana, Bo  ");
  // The count is taken after trimming: 24 characters go in, 20 are reported.
  EXPECT_TRUE(logs.contains("Whisper context bias set (20 chars)"));
  // Context comes first whichever was set first, and ", " joins the two.
  EXPECT_EQ(engine.combined_bias(), "Weekly sync: Ana, Bo, Kubernetes, Grafana");
  engine.set_context_bias(std::nullopt);
  EXPECT_TRUE(logs.contains("Whisper context bias cleared"));
  EXPECT_EQ(engine.combined_bias(), "Kubernetes, Grafana");
}

TEST(LanguageLock, ResolvesPreferences) {
  AutoLanguageLock lock;
  // The pair holds the language, empty while it is still to be detected, and then whether to
  // translate.
  EXPECT_EQ(lock.resolve("auto"), std::make_pair(std::optional<std::string>(), false));
  EXPECT_EQ(lock.resolve(std::nullopt), std::make_pair(std::optional<std::string>(), false));
  EXPECT_EQ(lock.resolve("auto-translate"), std::make_pair(std::optional<std::string>(), true));
  EXPECT_EQ(lock.resolve("de"), std::make_pair(std::optional<std::string>("de"), false));
  EXPECT_EQ(lock.resolve(""), std::make_pair(std::optional<std::string>(""), false));
  // The match is case-sensitive.
  EXPECT_FALSE(is_automatic("Auto"));
}

TEST(LanguageLock, VotesLockAfterTwoAgreeingPieces) {
  AutoLanguageLock lock;
  lock.observe("fr", 1.4);  // too short to count
  EXPECT_TRUE(lock.votes().empty());
  // Exactly 1.5 is long enough to count.
  lock.observe("en", 1.5);
  lock.observe("de", 3.0);
  EXPECT_EQ(lock.locked_language(), std::nullopt);
  // The agreeing votes need not be adjacent: "en", "de", "en" locks "en".
  lock.observe("en", 2.0);
  EXPECT_EQ(lock.locked_language(), "en");
  EXPECT_TRUE(lock.votes().empty());
  // Once locked, even two long agreeing pieces change nothing.
  lock.observe("de", 5.0);
  lock.observe("de", 5.0);
  EXPECT_EQ(lock.locked_language(), "en");
  EXPECT_EQ(lock.resolve("auto").first, "en");
  // The lock fills in plain "auto" only; translation still detects, and an explicit language wins.
  EXPECT_EQ(lock.resolve("auto-translate"), std::make_pair(std::optional<std::string>(), true));
  EXPECT_EQ(lock.resolve("ja").first, "ja");
}

TEST(LanguageLock, ResetLogsOnlyWhenSomethingWasThere) {
  AutoLanguageLock lock;
  core::log::CaptureSink logs;
  lock.reset();
  EXPECT_FALSE(logs.contains("Whisper auto-language lock cleared"));
  // One vote is not yet a lock, but it is enough for the reset to be logged.
  lock.observe("nl", 2.0);
  lock.reset();
  EXPECT_TRUE(logs.contains("Whisper auto-language lock cleared"));
  EXPECT_TRUE(lock.votes().empty());
  // Had the vote from before the reset survived, this one would be the second and would lock "nl".
  lock.observe("nl", 2.0);
  EXPECT_EQ(lock.locked_language(), std::nullopt);
}

}  // namespace
}  // namespace whisper_engine_test
