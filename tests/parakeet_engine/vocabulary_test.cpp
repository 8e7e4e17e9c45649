/*
 * Checks the two ways in which a user's vocabulary acts. Correction rewrites text: tables of text,
 * terms and expected result run through apply_vocabulary, and apply_active does the same with a
 * list held between calls. Biasing works on tokens: phrases spells terms as token ids, select
 * raises the scores of tokens that start or continue such a phrase, and preserves_transcript
 * compares two transcripts and accepts vocabulary changes. Many rows sit right at a limit, so a
 * changed limit or bonus shows up as a failure.
 */
#include "parakeet_engine/vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parakeet_engine/vocabulary_bias.h"

namespace parakeet_test {
namespace {

namespace vocabulary = parakeet_engine::vocabulary;
namespace bias = parakeet_engine::vocabulary_bias;

struct CorrectionRow {
  std::string text;
  std::vector<std::string> terms;
  std::string expected;
};

class Corrector : public ::testing::TestWithParam<CorrectionRow> {};

TEST_P(Corrector, WritesTermsAsTheUserWroteThem) {
  const auto& row = GetParam();
  EXPECT_EQ(vocabulary::apply_vocabulary(row.text, row.terms), row.expected);
}

// Words are compared without case or inner punctuation, and the punctuation after a match is kept:
// "a.p.i. docs" becomes "API. docs". With three letters "apo" is not taken for API, while with
// four one edit is allowed, so "lira" becomes "Jira". Terms without letters or digits are ignored.
// A longer term wins over a shorter one even when listed later: "ada lovelace" gives "ADA
// LOVELACE", not "Ada lovelace".
INSTANTIATE_TEST_SUITE_P(
    EdgeTable, Corrector,
    ::testing::Values(
        CorrectionRow{"we use open ai, and kubernetis.", {"OpenAI", "Kubernetes"}, "we use OpenAI, and Kubernetes."},
        CorrectionRow{"chat g p t is", {"ChatGPT"}, "ChatGPT is"}, CorrectionRow{"a.p.i. docs", {"API"}, "API. docs"},
        CorrectionRow{"apo docs", {"API"}, "apo docs"}, CorrectionRow{"jira and lira", {"Jira"}, "Jira and Jira"},
        CorrectionRow{"(kubernetis)", {"Kubernetes"}, "Kubernetes)"}, CorrectionRow{"a  b", {"Zebra"}, "a  b"},
        CorrectionRow{"", {"OpenAI"}, ""}, CorrectionRow{"open ai", {}, "open ai"},
        CorrectionRow{"open ai", {"  ", "--", "!!"}, "open ai"},
        CorrectionRow{"ada lovelace", {"Ada", "ADA LOVELACE"}, "ADA LOVELACE"},
        CorrectionRow{"ada", {"Ada", "ADA LOVELACE"}, "Ada"},
        CorrectionRow{"new york and york", {"York", "New York"}, "New York and York"},
        CorrectionRow{"Q3-roadmap soon", {"Q3 Roadmap"}, "Q3 Roadmap soon"},
        // 7 characters: one edit; 8 and 12: two; 13: three.
        CorrectionRow{"abcdefx", {"abcdefg"}, "abcdefg"}, CorrectionRow{"abcdexx", {"abcdefg"}, "abcdexx"},
        CorrectionRow{"abcdefxx", {"abcdefgh"}, "abcdefgh"}, CorrectionRow{"abcdefxxx", {"abcdefghi"}, "abcdefxxx"},
        CorrectionRow{"abcdefghijxx", {"abcdefghijkl"}, "abcdefghijkl"},
        CorrectionRow{"abcdefghixxx", {"abcdefghijkl"}, "abcdefghixxx"},
        CorrectionRow{"abcdefghijxxx", {"abcdefghijklm"}, "abcdefghijklm"},
        CorrectionRow{"abcdefghixxxx", {"abcdefghijklm"}, "abcdefghixxxx"}));

// A near match must not swallow a neighbouring word that a shorter window matches without.
INSTANTIATE_TEST_SUITE_P(
    KeepsNeighbouringWords, Corrector,
    ::testing::Values(
        CorrectionRow{"the quarterly budget is approved", {"Quarterly Budget"}, "the Quarterly Budget is approved"},
        CorrectionRow{"to kubernetes", {"Kubernetes"}, "to Kubernetes"},
        CorrectionRow{"we moved to kubernetis today", {"Kubernetes"}, "we moved to Kubernetes today"},
        CorrectionRow{"a openai key", {"OpenAI"}, "a OpenAI key"},
        CorrectionRow{"I use OPENAI daily", {"OpenAI"}, "I use OpenAI daily"},
        CorrectionRow{"so the quartely budget review is done",
                      {"Quarterly Budget Review"},
                      "so the Quarterly Budget Review is done"},
        CorrectionRow{"a quarterly budget review", {"Quarterly Budget Review"}, "a Quarterly Budget Review"},
        CorrectionRow{"kuber netis", {"Kubernetes"}, "Kubernetes"},
        CorrectionRow{
            "a caf\xC3\xA9 cr\xC3\xA8me please", {"Caf\xC3\xA9 Cr\xC3\xA8me"}, "a Caf\xC3\xA9 Cr\xC3\xA8me please"},
        CorrectionRow{"ask zoe muller now", {"Zo\xC3\xAB M\xC3\xBCller"}, "ask Zo\xC3\xAB M\xC3\xBCller now"},
        // "в москва": one edit away from the term with the preposition, none without it.
        CorrectionRow{"\xD0\xB2 \xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
                      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
                      "\xD0\xB2 \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        // A later term is still tried when the first one would swallow a word.
        CorrectionRow{"to kubernetes", {"Kubernetes", "To Kubernetes"}, "To Kubernetes"}));

TEST(CorrectorKeys, NormalizeAndTrailing) {
  EXPECT_EQ(vocabulary::normalize("Q3 Roadmap"), "q3roadmap");
  EXPECT_EQ(vocabulary::normalize("q3-roadmap"), "q3roadmap");
  // The literal is split because a hex escape takes in the hex digits that follow, and the "e"
  // would be read as part of the number. The key lowers accented capitals but keeps the accents
  // and the sharp s.
  EXPECT_EQ(vocabulary::normalize("Stra\xC3\x9F"
                                  "e \xC3\x89t\xC3\xA9"),
            "stra\xC3\x9F"
            "e\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(vocabulary::trailing_of("open ai, "), ", ");
  EXPECT_EQ(vocabulary::trailing_of("openai"), "");
}

// The active vocabulary outlives a test, so the first check needs it unset, and the empty list at
// the end clears it for tests that follow.
TEST(CorrectorActive, AppliesOnlyWhileAVocabularyIsSet) {
  EXPECT_EQ(vocabulary::apply_active("open ai"), "open ai");
  vocabulary::set_active_vocabulary({"OpenAI"});
  EXPECT_EQ(vocabulary::apply_active("open ai"), "OpenAI");
  vocabulary::set_active_vocabulary({});
  EXPECT_EQ(vocabulary::apply_active("open ai"), "open ai");
}

// Token texts by id as the model's vocabulary holds them (word-boundary marker already a space).
const std::vector<std::string> kVocab = {"<unk>", " Hal", "lo", " Welt", " the", "o", "<blk>", " hallo"};

TEST(Phrases, SpellTermsGreedilyInTheModelsTokens) {
  EXPECT_TRUE(bias::phrases(kVocab, {}).empty());
  // " hallo" (6 bytes) is tried before " Hal" (4 bytes).
  EXPECT_EQ(bias::phrases(kVocab, {"Hallo"}), (std::vector<bias::Phrase>{{7}}));
  // Trimmed and given a leading space, the term is " Halo": " Hal" is token 1 and "o" is token 5.
  EXPECT_EQ(bias::phrases(kVocab, {"  Halo  "}), (std::vector<bias::Phrase>{{1, 5}}));
  // Too short, too long before trimming, not spellable.
  std::string long_term = std::string(98, ' ') + "Halo";
  // The second term is 102 bytes long, so the length limit counts the spaces that trimming would
  // remove. "Hallx" gets as far as " Hal", and then no token fits "lx"; a term that cannot be
  // spelled whole gives no phrase.
  EXPECT_TRUE(bias::phrases(kVocab, {" Ha ", long_term, "Hallx"}).empty());
}

TEST(Phrases, AtMostThirtyTwoTokensAndTheFirstHundredTerms) {
  std::vector<std::string> vocab = {"<blk>", " o", "o"};
  std::string thirty_two(32, 'o');  // " o" then 31 x "o"
  std::string thirty_three(33, 'o');
  EXPECT_EQ(bias::phrases(vocab, {thirty_two}).size(), 1u);
  // A term one token over the limit is dropped whole, not cut to 32 tokens.
  EXPECT_TRUE(bias::phrases(vocab, {thirty_three}).empty());

  std::vector<std::string> terms(150, "ooo");
  terms[3] = "x";  // unusable: leaves no phrase and is not replaced by the 101st
  // 100 terms are looked at and one fails, which leaves 99; equal terms are not merged.
  EXPECT_EQ(bias::phrases(vocab, terms).size(), 99u);
}

// Token 7 leads without a bonus. After token 12 the phrase expects 40, which gets 0.6; with no
// phrase under way its first token, 12, gets 0.25.
TEST(Select, BonusesFollowTheHistory) {
  std::vector<float> logits(41, 0.0f);
  logits[7] = 5.0f;
  logits[40] = 4.5f;
  logits[12] = 4.8f;
  std::vector<bias::Phrase> phrase = {{12, 40}};
  EXPECT_EQ(bias::select(logits, 0, {3, 12}, phrase), 40);  // 4.5 + 0.6 beats 5.0
  EXPECT_EQ(bias::select(logits, 0, {3}, phrase), 12);      // 4.8 + 0.25 beats 5.0
  // 4.75 and 0.25 are exact in binary, so the sum is exactly 5.0 and makes a true tie, which the
  // plain choice wins.
  logits[12] = 4.75f;
  EXPECT_EQ(bias::select(logits, 0, {3}, phrase), 7);      // 5.0 does not beat 5.0
  // The second argument is the id of the blank token. With 7 as blank, the 5.1 of token 40 does
  // not displace it.
  EXPECT_EQ(bias::select(logits, 7, {3, 12}, phrase), 7);  // a blank plain choice stays
  EXPECT_EQ(bias::select(logits, 0, {3}, {}), 7);
}

// Both phrases start here with 4.9 + 0.25 = 5.15, above the plain 5.0, so the order of the phrases
// decides.
TEST(Select, EarlierPhraseKeepsAnEqualScore) {
  std::vector<float> logits = {0.0f, 5.0f, 4.9f, 4.9f};
  EXPECT_EQ(bias::select(logits, 0, {}, {{2}, {3}}), 2);
}

TEST(PreservesTranscript, AcceptsOnlyVocabularyChanges) {
  EXPECT_FALSE(bias::preserves_transcript("the", "   ", {"Hallo"}));
  EXPECT_TRUE(bias::preserves_transcript("Hello, World", "hello   world!", {}));
  EXPECT_TRUE(bias::preserves_transcript("we use open ai", "we use OpenAI", {"OpenAI"}));
  // Containing a term is not enough: the words it replaces have to resemble it, and "it" does not.
  EXPECT_FALSE(bias::preserves_transcript("we use it", "we use OpenAI", {"OpenAI"}));
  EXPECT_FALSE(bias::preserves_transcript("a b", "a b c", {}));
  // Two ordinary words that only sound like the term when joined are not the term misheard.
  EXPECT_FALSE(bias::preserves_transcript("Hallo Welt", "Hallowell", {"Hallowell"}));
  EXPECT_TRUE(bias::preserves_transcript("kuber netis", "Kubernetes", {"Kubernetes"}));
}

}  // namespace
}  // namespace parakeet_test
