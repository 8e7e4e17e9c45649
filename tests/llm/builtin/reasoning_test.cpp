/*
 * Checks that a model's reasoning is cut from its output and the answer is kept. strip_think_tags
 * handles paired tags, and strip_thought_channel handles channel markers as well as think blocks
 * that follow them. Both trim the result, and both are driven by tables of input and expected
 * output.
 */
#include "llm/builtin/reasoning.h"

#include <gtest/gtest.h>

namespace {

using summary::summary_engine::strip_think_tags;
using summary::summary_engine::strip_thought_channel;

struct StripCase {
  std::string_view name;
  std::string input;
  std::string output;
};

class ThinkTags : public ::testing::TestWithParam<StripCase> {};

TEST_P(ThinkTags, RemoveTheReasoningOnly) { EXPECT_EQ(strip_think_tags(GetParam().input), GetParam().output); }

// Depth is counted: in "a<think>x<think>y</think>z</think>b" it goes 1, 2, 1, 0, so z is still
// inside and the result is "ab". A closing tag with no opener drops the text before it if an
// answer follows; a second such tag is just removed, which keeps "mid".
INSTANTIATE_TEST_SUITE_P(
    Reasoning, ThinkTags,
    ::testing::Values(StripCase{"outer_parts_joined_as_they_stood", "Before <think>plan</think> after",
                                "Before  after"},
                      StripCase{"any_case_and_both_spellings", "A<Thinking>x</THINK>B", "AB"},
                      StripCase{"space_inside_the_brackets_is_no_tag", "A<think >x</think >B", "A<think >x</think >B"},
                      StripCase{"leading_closing_tag_drops_what_came_before",
                                "reasoning without start</think>\nThe answer", "The answer"},
                      StripCase{"closing_tag_at_the_end_keeps_the_text", "The answer</think>  \n", "The answer"},
                      StripCase{"nesting_is_counted", "a<think>x<think>y</think>z</think>b", "ab"},
                      StripCase{"second_closing_tag_is_stray", "r</think>mid</think>end", "midend"},
                      StripCase{"unclosed_block_drops_the_rest", "keep<think>lost", "keep"}, StripCase{"empty", "", ""},
                      StripCase{"white_space_only", " \u00a0\u2003\n", ""},
                      StripCase{"unicode_space_trimmed", "\u2003answer\u3000", "answer"},
                      StripCase{"no_tags", "  plain  ", "plain"}),
    [](const auto& info) { return std::string(info.param.name); });

class ThoughtChannel : public ::testing::TestWithParam<StripCase> {};

TEST_P(ThoughtChannel, KeepsTheAnswer) { EXPECT_EQ(strip_thought_channel(GetParam().input), GetParam().output); }

// Text after the last end marker is the answer, even when that is empty. Without an end marker
// nothing can be told apart, so the opener goes, with its "thought" label if there is one, and the
// text stays.
INSTANTIATE_TEST_SUITE_P(
    Reasoning, ThoughtChannel,
    ::testing::Values(StripCase{"channel_then_answer", "<|channel>thought\nweighing options<channel|>Final", "Final"},
                      StripCase{"last_end_marker_counts", "a<channel|>b<channel|> c", "c"},
                      StripCase{"ends_with_the_marker", "thinking<channel|>", ""},
                      StripCase{"unclosed_channel_keeps_its_text", "<|channel>thought still here", "still here"},
                      StripCase{"lone_opener_removed", "left<|channel>right", "leftright"},
                      StripCase{"think_block_after_the_channel", "x<channel|><think>y</think>Answer", "Answer"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
