/*
 * Checks how an edit made after a dictated text was pasted becomes a "before" and "after" pair.
 * The Watching tests go through the module: deliver with "learn" starts a watch on the field,
 * edits reach it through an observer on the main loop, and "watch" or "watchFinish" collects the
 * outcome. The tests at the end call CorrectionTracker directly, which finds the edited span by
 * the text that stood around the insertion. A pair is handed out once; afterwards "watch" answers
 * done.
 */
#include <gtest/gtest.h>

#include "correction_tracker.h"
#include "module_fixture.h"

namespace native_dictation::testing {
namespace {

using platform::input::TextRange;

// A delivery with learning into Notes' field 7, which holds `before` with the caret at its end.
class Watching : public ModuleTest {
 protected:
  // Value and caret must be in place before "target" and the delivery, because the surrounding
  // text is what later locates the insertion. Here 42 is the process and 7 its field. The final
  // run_due lets the watch see the pasted text before a test edits it.
  void paste(const std::string& before, const std::string& text) {
    desktop_->fields[7].value = before;
    desktop_->fields[7].selected_range = TextRange{icu_length(before), 0};
    op("target");
    EXPECT_EQ(call({{"op", "deliver"}, {"text", text}, {"id", 42}, {"insert", true}, {"learn", true}})["delivery"],
              "pasted");
    desktop_->run_due();  // the field's change reaches the observer
  }
  // Counts UTF-16 units from UTF-8 bytes, as text ranges are measured in them. Continuation bytes
  // add 0, a lead byte from 0xf0 adds 2, other bytes add 1: "é" (c3 a9) gives 1 and "👋" (f0 9f 91
  // 8b) gives 2.
  static std::int64_t icu_length(const std::string& text) {
    std::int64_t units = 0;
    for (unsigned char c : text) units += (c & 0xc0) != 0x80 ? (c >= 0xf0 ? 2 : 1) : 0;
    return units;
  }
  // Sets the whole new value, not a single keystroke, and lets the observer see it before
  // returning. Two calls thus give two separate observations.
  void user_types(const std::string& value) {
    desktop_->edit(7, value);
    desktop_->run_due();
  }
};

TEST_F(Watching, ACapitalisedWordIsTheCorrection) {
  paste("I live in new ", "york");
  EXPECT_TRUE(log_.contains("Dictation correction: watching (baseline prepared: yes)"));
  user_types("I live in new York");
  EXPECT_EQ(op("watchFinish"), Json({{"before", "york"}, {"after", "York"}}));
  EXPECT_TRUE(log_.contains("Dictation correction: captured (finished editing)"));
  EXPECT_EQ(op("watch"), Json({{"done", true}})) << "handed out once";
}

TEST_F(Watching, NoEditFinishesWithoutACorrection) {
  paste("note: ", "hello");
  EXPECT_EQ(op("watchFinish"), Json::object());
  EXPECT_TRUE(log_.contains("Dictation correction: finished without an observed edit (finished editing)"));
}

// Nothing stood before or after the insertion, so the entire value counts as the span, including
// words added behind it.
TEST_F(Watching, TextTypedAfterTheInsertionGrowsTheSpan) {
  paste("", "see you");
  user_types("see you tomorrow");
  EXPECT_EQ(op("watchFinish"), Json({{"before", "see you"}, {"after", "see you tomorrow"}}));
}

// An emptied field is taken as a sent message. The log is checked before any poll, so the observer
// alone ends the watch, and the pair comes from the last value before the clearing.
TEST_F(Watching, AnEmptiedChatFieldIsSubmittedWithTheLastEdit) {
  paste("", "helo");
  user_types("hello");
  user_types("");
  EXPECT_TRUE(log_.contains("Dictation correction: captured (submitted)"));
  EXPECT_EQ(op("watch"), Json({{"before", "helo"}, {"after", "hello"}}));
}

// The field empties while the delivery is waiting, before " more" was ever seen in it. That must
// not pass for a submission: no pair is reported and the watch stays open.
TEST_F(Watching, AFieldEmptiedBeforeThePasteWasSeenReportsNothing) {
  desktop_->fields[7].value = "draft";
  desktop_->fields[7].selected_range = TextRange{5, 0};
  desktop_->applies_shortcuts_ = false;  // the application has not handled the paste yet
  desktop_->while_waiting_ = [this] { desktop_->edit(7, ""); };
  op("target");
  EXPECT_EQ(call({{"op", "deliver"}, {"text", " more"}, {"id", 42}, {"insert", true}, {"learn", true}})["delivery"],
            "pasted");
  desktop_->run_due();
  EXPECT_EQ(op("watch"), Json::object());
  EXPECT_EQ(module().watched_pid, 42) << "the watch goes on";
}

// No finish is requested here; the poll itself notices the other front application, ends the watch
// and returns the pair.
TEST_F(Watching, AnotherApplicationInFrontEndsTheWatch) {
  paste("", "hello");
  user_types("Hello");
  desktop_->add_app(43, "Other");
  desktop_->front = 43;
  EXPECT_EQ(op("watch"), Json({{"before", "hello"}, {"after", "Hello"}}));
  EXPECT_TRUE(log_.contains("Dictation correction: captured (app changed)"));
}

// Same process, but its focus moves to field 8. Without an edit the ending yields an empty object
// instead of a pair.
TEST_F(Watching, AnotherFieldEndsTheWatch) {
  paste("", "hello");
  desktop_->fields[8] = {std::string("")};
  desktop_->focus[42] = 8;
  EXPECT_EQ(op("watch"), Json::object());
  EXPECT_TRUE(log_.contains("Dictation correction: finished without an observed edit (field changed)"));
}

// With no readable value there is neither a baseline nor an observer, so polling has to look for
// the field. The ending poll also answers an empty object, so the count is pinned from both sides:
// an earlier end would make poll 51 answer done, a later one would leave the log line out.
TEST_F(Watching, AFieldWithoutAValueIsLookedForUntilTheFiftyFirstPoll) {
  desktop_->fields[7].value.reset();
  op("target");
  call({{"op", "deliver"}, {"text", "hello"}, {"id", 42}, {"insert", true}, {"learn", true}});
  EXPECT_TRUE(log_.contains("Dictation correction: watching (baseline prepared: no)"));
  EXPECT_EQ(desktop_->observers(), 0u);
  desktop_->focus.erase(42);
  for (int poll = 1; poll <= 50; ++poll) ASSERT_EQ(op("watch"), Json::object()) << poll;
  EXPECT_EQ(op("watch"), Json::object());
  EXPECT_TRUE(log_.contains("Dictation correction: finished without an observed edit (field unavailable)"));
  EXPECT_EQ(op("watch"), Json({{"done", true}}));
}

// Only the final state counts: the span goes from "word" to "wor" and back, which equals the
// inserted text.
TEST_F(Watching, AnUnchangedSpanIsNoCorrection) {
  paste("a ", "word");
  user_types("a wor");
  user_types("a word");
  EXPECT_EQ(op("watchFinish"), Json::object());
}

// After a stop the pending pair is gone and the observer is released. The second half repeats the
// edit and lets a fresh "target" discard it instead.
TEST_F(Watching, StopAndANewTargetDropTheWatchAndItsCorrection) {
  paste("", "helo");
  user_types("hello");
  EXPECT_EQ(op("watchStop"), Json::object());
  EXPECT_EQ(op("watch"), Json({{"done", true}}));
  EXPECT_EQ(desktop_->observers(), 0u);
  paste("", "helo");
  user_types("hello");
  op("target");
  EXPECT_EQ(op("watchFinish"), Json::object());
}

// The watch is dropped outright, without offering a pair.
TEST_F(Watching, SecureInputEndsAWatch) {
  paste("", "hello");
  desktop_->secure_input_ = true;
  EXPECT_EQ(op("watch"), Json({{"done", true}}));
  EXPECT_EQ(module().watched_pid, 0);
}

// --- the tracker on its own ---

struct SpanCase {
  std::string_view name;
  std::string inserted;
  // The field's value before the insertion and the selection in it, as start and length in UTF-16
  // units. Either can be absent when it could not be read.
  std::optional<std::string> previous;
  std::optional<TextRange> selection;
  std::string value;
  // An empty string means the inserted text was deleted; nullopt means the span cannot be located.
  std::optional<std::string> span;
};
class EditedSpan : public ::testing::TestWithParam<SpanCase> {};

// For "a dog here" with range {2, 3}, the text kept around the insertion is "a " and " here", so
// "a Cat here" leaves "Cat". If either side differs, as in "b cat here", there is no span. The
// emoji takes two units, so {3, 0} lies behind "👋 ". In the decomposed case the prefix must match
// by canonical form, since its length differs.
TEST_P(EditedSpan, FindsWhatTheInsertedTextBecame) {
  CorrectionTracker tracker(GetParam().inserted, GetParam().previous, GetParam().selection);
  EXPECT_EQ(tracker.edited_span(GetParam().value), GetParam().span);
}

INSTANTIATE_TEST_SUITE_P(
    Dictation, EditedSpan,
    ::testing::Values(SpanCase{"replaced_selection", "cat", "a dog here", TextRange{2, 3}, "a Cat here", "Cat"},
                      SpanCase{"prefix_changed", "cat", "a dog here", TextRange{2, 3}, "b cat here", std::nullopt},
                      SpanCase{"suffix_changed", "cat", "a dog here", TextRange{2, 3}, "a cat there", std::nullopt},
                      SpanCase{"deleted_span", "cat", "a  here", TextRange{2, 0}, "a  here", ""},
                      SpanCase{"emoji_before_counts_as_one_character", "hi", "👋 ", TextRange{3, 0}, "👋 Hi", "Hi"},
                      SpanCase{"prefix_in_nfd", "b", "\u00e9 ", TextRange{2, 0}, "e\u0301 B", "B"},
                      SpanCase{"selection_out_of_range", "x", "ab", TextRange{5, 0}, "abx", std::nullopt},
                      SpanCase{"no_baseline_without_previous_value", "x", std::nullopt, TextRange{0, 0}, "x",
                               std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a baseline the first value containing the inserted text supplies one. In "new york, new
// york" the last match starts at 14, so the text before it is "new york, new ". Choosing the first
// match would require ", new york" behind the span, which the edited value no longer has.
TEST(CorrectionTracker, LooksForTheInsertedTextWhenTheBaselineWasNotPrepared) {
  CorrectionTracker tracker("york", std::nullopt, std::nullopt);
  EXPECT_FALSE(tracker.observe("nothing yet"));
  EXPECT_FALSE(tracker.baseline());
  EXPECT_FALSE(tracker.observe("new york, new york"));
  EXPECT_EQ(tracker.edited_span("new york, new York"), "York") << "the last occurrence";
  EXPECT_FALSE(tracker.observe("new york, new York"));
  EXPECT_EQ(tracker.finish(), std::make_pair(std::string("york"), std::string("York")));
}

// One character over the limit is enough to be ignored, and finish then has no pair to give.
TEST(CorrectionTracker, IgnoresValuesAboveTheLimit) {
  CorrectionTracker tracker("a", std::string(""), TextRange{0, 0});
  EXPECT_FALSE(tracker.observe("b"));
  EXPECT_FALSE(tracker.observe(std::string(kMaxWatchedCharacters + 1, 'b')));
  EXPECT_FALSE(tracker.finish());
}

}  // namespace
}  // namespace native_dictation::testing
