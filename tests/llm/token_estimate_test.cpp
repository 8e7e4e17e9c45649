#include "llm/token_estimate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string times(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct EstimateCase {
  std::string_view name;
  std::string text;
  std::uint64_t tokens;
};
class Estimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, CountsEachScriptAtWhatItMayTake) {
  EXPECT_EQ(llm::estimate_tokens(GetParam().text), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(Llm, Estimate,
                         ::testing::Values(EstimateCase{"empty", "", 0},
                                           // Latin text keeps 0.35 a character, rounded up once for the whole text.
                                           EstimateCase{"latin_prose", std::string(1000, 'a'), 350},
                                           EstimateCase{"latin_with_spaces", times("the plan ", 100), 315},
                                           EstimateCase{"digits", "in 2024", 6}, EstimateCase{"umlauts", "Grüße", 4},
                                           EstimateCase{"russian", "Привет мир", 10},
                                           EstimateCase{"chinese", "会议开始了", 15},
                                           // The spaces beside Korean words stand alone.
                                           EstimateCase{"korean", "회의 시작", 13},
                                           EstimateCase{"emoji", "ok \U0001F680\U0001F389", 10},
                                           EstimateCase{"ukrainian_letter_beyond_russian", "\u0457", 2},
                                           EstimateCase{"stray_continuation_byte", "\x80", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Estimate, WidthsAndBytesFollowTheSameMeasure) {
  const auto widths = llm::character_widths("a\u00fc\u4f1a");
  ASSERT_EQ(widths.size(), 4u);
  EXPECT_EQ(widths[0].width, 1.0);
  EXPECT_NEAR(widths[1].width, llm::kLettersPerToken, 1e-9);
  EXPECT_NEAR(widths[2].width, 3 * llm::kLettersPerToken, 1e-9);
  EXPECT_EQ(widths[3].offset, 6u);
  // 1000 tokens of Latin text are 2857 bytes; of Chinese, 1000 bytes (a third of a character a token).
  EXPECT_EQ(llm::bytes_for_tokens(std::string(100, 'a'), 1000), 2857u);
  EXPECT_NEAR(static_cast<double>(llm::bytes_for_tokens(times("\u4f1a", 100), 1000)), 1000.0, 1.0);
}

}  // namespace
