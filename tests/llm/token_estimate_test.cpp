#include "llm/token_estimate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EstimateCase {
  std::string_view name;
  std::string text;
  std::uint64_t tokens;
};
class Estimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, CountsEachScriptAtItsMeasuredCost) {
  EXPECT_EQ(llm::estimate_tokens(GetParam().text), GetParam().tokens);
}

// Each row worked out by hand from the rule of the header; the measured fit against real tokenizers is
// token_estimate_real_test.cpp.
INSTANTIATE_TEST_SUITE_P(
    Llm, Estimate,
    ::testing::Values(EstimateCase{"empty", "", 0},
                      // Two short words; the space is free.
                      EstimateCase{"short_words", "the plan", 2},
                      // 20 letters: 1 + 13 × 0.5.
                      EstimateCase{"long_compound", "Buchhaltungssoftware", 8},
                      // Two letters outside ASCII split the word: 1 + 2 × 2.
                      EstimateCase{"umlauts", "Gr\u00fc\u00dfe", 5},
                      // Capitals at a third a letter, "and" a word.
                      EstimateCase{"acronyms", "KPI and QA", 3}, EstimateCase{"digits", "in 2024", 6},
                      EstimateCase{"russian", "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440", 4},
                      EstimateCase{"chinese", "\u4f1a\u8bae\u5f00\u59cb\u4e86", 5},
                      EstimateCase{"japanese_punctuation", "\u4f1a\u8b70\u3001\u958b\u59cb\u3002", 4},
                      EstimateCase{"korean", "\ud68c\uc758 \uc2dc\uc791", 4},
                      EstimateCase{"hindi", "\u0928\u092e\u0938\u094d\u0924\u0947", 8},
                      EstimateCase{"arabic", "\u0645\u0631\u062d\u0628\u0627", 3},
                      EstimateCase{"greek", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", 9},
                      // The rocket at 0.6 a byte.
                      EstimateCase{"emoji", "ok \U0001F680", 4},
                      EstimateCase{"link", "https://example.com/a?b=1", 12},
                      EstimateCase{"line_feed", "line\nline", 3},
                      EstimateCase{"stray_continuation_byte", "\x80", 1}),
    [](const auto& info) { return std::string(info.param.name); });

double sum(const llm::TokenCosts& costs) {
  double total = 0;
  for (const auto& c : costs) total += c.tokens;
  return total;
}

TEST(Estimate, CostsAreCharacterByCharacterAndEndAtTheText) {
  const std::string text = "ab \u00fc\u4f1a";
  const auto costs = llm::estimated_costs(text);
  ASSERT_EQ(costs.size(), 6u);  // a, b, space, ü, 会 and the end
  // "ab" is one word of two letters; "ü" a word of its own (1 + 2).
  EXPECT_DOUBLE_EQ(costs[0].tokens, 0.5);
  EXPECT_DOUBLE_EQ(costs[1].tokens, 0.5);
  EXPECT_EQ(costs[2].tokens, 0.0);
  EXPECT_EQ(costs[3].offset, 3u);
  EXPECT_DOUBLE_EQ(costs[3].tokens, 3.0);
  EXPECT_EQ(costs[4].offset, 5u);
  EXPECT_DOUBLE_EQ(costs[4].tokens, 0.85);
  EXPECT_EQ(costs.back().offset, text.size());
  EXPECT_EQ(costs.back().tokens, 0.0);
}

// A tokenizer's starts charge each token to the character it starts in, a token inside a character (byte
// fallback) included, so the sum is the tokenizer's count.
TEST(Estimate, TokenStartsGiveTheTokenizersCount) {
  const std::string text = "Hi \u4f1a!";  // H i ␠ 会(3 bytes) !
  const auto costs = llm::costs_from_token_starts(text, {0, 2, 3, 4, 5, 6});
  ASSERT_EQ(costs.size(), 6u);
  EXPECT_EQ(costs[0].tokens, 1.0);
  EXPECT_EQ(costs[1].tokens, 0.0);
  EXPECT_EQ(costs[2].tokens, 1.0);
  EXPECT_EQ(costs[3].tokens, 3.0);
  EXPECT_EQ(costs[4].tokens, 1.0);
  EXPECT_EQ(llm::total_tokens(costs), 6u);
  EXPECT_EQ(llm::total_tokens(llm::costs_from_token_starts("", {})), 0u);
}

TEST(Estimate, BytesForTokensFollowTheTextsDensity) {
  // Four letters a token in "word word word …", a third of a character a token in Chinese.
  std::string words;
  for (int i = 0; i < 100; ++i) words += "word ";
  EXPECT_EQ(llm::bytes_for_tokens(words, llm::estimated_costs(words), 10), 50u);
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "\u4f1a";
  EXPECT_NEAR(static_cast<double>(llm::bytes_for_tokens(chinese, llm::estimated_costs(chinese), 85)), 300.0, 1.0);
  EXPECT_EQ(llm::bytes_for_tokens("", llm::estimated_costs(""), 10), 40u);
  EXPECT_NEAR(sum(llm::estimated_costs(words)), 100.0, 1e-9);
}

}  // namespace
