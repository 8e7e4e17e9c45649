/*
 * Sends JSON requests to the dictation module on a fake desktop and checks three results: the
 * reply, the shortcuts posted and what ends up on the clipboard. Most tests first send "target",
 * which captures process 42 and its field 7, then change the desktop and ask for a delivery, a
 * selection or a copy. A delivery or copy held up by pressed keys is finished by later polls. The
 * tests move time forward themselves with advance(), so waits and clipboard restores are checked
 * to the millisecond without sleeping.
 */
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace native_dictation::testing {
namespace {

using platform::input::ClipboardSnapshot;
using platform::input::FakeDesktop;
using platform::input::PostedShortcut;

// One reason covers several refusals: a bad or foreign process id, an application not running or
// not in front, missing permission, and secure input or a secure field.
constexpr const char* kManualAppChanged = "app changed, permission unavailable, or secure input";

// A request that pastes on the fixture's desktop once "target" has run: id 42 is its frontmost
// application. Tests then overwrite or erase single keys, so a failure points at that key.
Json deliver_request(std::string text = "hello") {
  return {{"op", "deliver"}, {"text", text}, {"id", 42}, {"insert", true}, {"keepClipboard", true}, {"learn", false}};
}

// The field is already focused at capture time, so retryFocus is false and captured_field is set
// by the first request.
TEST_F(ModuleTest, TargetNamesTheFrontmostApplicationAndItsField) {
  EXPECT_EQ(op("target"), Json({{"id", 42}, {"name", "Notes"}, {"bundle", "notes.Notes"}, {"retryFocus", false}}));
  EXPECT_EQ(desktop_->prepared, std::vector<std::int32_t>{42});
  ASSERT_TRUE(module().captured_field);
}

// A "target" with nothing in front answers an empty object but leaves captured_pid at 42. The
// request then carries id 0, as there is no process to name, and that id is refused even though an
// older capture exists.
TEST_F(ModuleTest, NoFrontmostApplicationKeepsTheEarlierCaptureAndDeliversByHand) {
  op("target");
  desktop_->front = 0;
  EXPECT_EQ(op("target"), Json::object());
  EXPECT_EQ(module().captured_pid, 42);
  auto request = deliver_request();
  request["id"] = 0;
  EXPECT_EQ(call(request), Json({{"delivery", "manual"}, {"reason", kManualAppChanged}}));
}

TEST_F(ModuleTest, AFieldThatAppearsLaterIsFoundByTheRetry) {
  // Process 42 stays in front with no focused field. The capture then answers retryFocus true, and
  // so does each retry until a field turns up.
  desktop_->focus.erase(42);
  EXPECT_EQ(op("target")["retryFocus"], true);
  EXPECT_EQ(op("targetRetry", {{"id", 42}})["retryFocus"], true);
  desktop_->focus[42] = 7;
  EXPECT_EQ(op("targetRetry", {{"id", 42}})["retryFocus"], false);
  EXPECT_TRUE(module().captured_field);
  // A retry for another process, or once the field is known, changes nothing.
  EXPECT_EQ(op("targetRetry", {{"id", 43}})["retryFocus"], false);
}

// A secure field must not look like a missing one: retryFocus is false, so the caller does not
// keep asking, and the delivery posts no keystroke.
TEST_F(ModuleTest, ASecureFieldIsNeverRetriedNorPastedInto) {
  desktop_->fields[7].secure = true;
  EXPECT_EQ(op("target")["retryFocus"], false);
  EXPECT_EQ(call(deliver_request()), Json({{"delivery", "manual"}, {"reason", kManualAppChanged}}));
  EXPECT_TRUE(desktop_->posted().empty());
}

// Every way a delivery can end, after a capture of Notes' field 7.
struct DeliverCase {
  std::string_view name;
  // Runs after "target" and before the request is sent, so it stands for what changed between
  // capture and delivery. It may alter the desktop, the request or both.
  std::function<void(FakeDesktop&, Json&)> change;
  Json reply;
  // False for no_keystrokes as well: that reply is "manual" but has no reason, and no recovery
  // line is written.
  bool logged;  // the manual-recovery line
};
class Deliver : public ModuleTest, public ::testing::WithParamInterface<DeliverCase> {};

// Checks the four effects of one delivery together: the reply, the number of posted shortcuts, the
// clipboard and the log. A manual answer still has to leave the text on the clipboard, so that the
// user can paste it.
TEST_P(Deliver, AnswersWithItsReason) {
  desktop_->copy_elsewhere("earlier");
  op("target");
  Json request = deliver_request("grüß dich");
  GetParam().change(*desktop_, request);
  EXPECT_EQ(call(request), GetParam().reply);
  // The empty default covers the error reply, which has no "delivery" key.
  const bool pasted = GetParam().reply.value("delivery", "") == "pasted";
  EXPECT_EQ(desktop_->posted().size(), pasted ? 1u : 0u);
  if (GetParam().reply.contains("error")) {
    EXPECT_EQ(desktop_->clipboard_text(), "earlier") << "the earlier clipboard goes back";
  } else {
    EXPECT_EQ(desktop_->clipboard_text(), "grüß dich");
  }
  // A case with logged set must have a reason in its reply, because the expected log line is built
  // from it without a fallback.
  if (GetParam().logged)
    EXPECT_TRUE(
        log_.contains("Dictation paste: manual recovery (" + GetParam().reply["reason"].get<std::string>() + ")"));
  else
    EXPECT_FALSE(log_.contains("Dictation paste: manual recovery"));
}

const auto manual = [](const char* reason) { return Json{{"delivery", "manual"}, {"reason", reason}}; };
// Each case breaks one condition where it can, so its reply shows which check answered.
// pid_too_wide is 4294967338, which is 2^32 + 42: cut to 32 bits it would become 42, the captured
// process in front, and the text would be pasted.
INSTANTIATE_TEST_SUITE_P(
    Dictation, Deliver,
    ::testing::Values(
        DeliverCase{"clipboard_unwritable", [](FakeDesktop& d, Json&) { d.clipboard_fails_ = true; },
                    Json{{"error", "Could not copy your text. It is still available in dictation history."}}, false},
        DeliverCase{"insert_false", [](FakeDesktop&, Json& r) { r["insert"] = false; }, Json{{"delivery", "copied"}},
                    false},
        DeliverCase{"insert_not_boolean", [](FakeDesktop&, Json& r) { r["insert"] = 1; }, Json{{"delivery", "copied"}},
                    false},
        DeliverCase{"pid_zero", [](FakeDesktop&, Json& r) { r["id"] = 0; }, manual(kManualAppChanged), true},
        DeliverCase{"pid_too_wide", [](FakeDesktop&, Json& r) { r["id"] = 4294967338LL; }, manual(kManualAppChanged),
                    true},
        DeliverCase{"own_process", [](FakeDesktop& d, Json&) { d.own_pid_ = 42; }, manual(kManualAppChanged), true},
        DeliverCase{"not_running", [](FakeDesktop& d, Json&) { d.apps.erase(42); }, manual(kManualAppChanged), true},
        DeliverCase{"not_frontmost",
                    [](FakeDesktop& d, Json&) {
                      // Process 42 still runs and is still the one asked for; it just is not in
                      // front any more.
                      d.add_app(43, "Other");
                      d.front = 43;
                    },
                    manual(kManualAppChanged), true},
        DeliverCase{"not_trusted", [](FakeDesktop& d, Json&) { d.trusted_ = false; }, manual(kManualAppChanged), true},
        DeliverCase{"secure_input", [](FakeDesktop& d, Json&) { d.secure_input_ = true; }, manual(kManualAppChanged),
                    true},
        DeliverCase{"secure_field_now", [](FakeDesktop& d, Json&) { d.fields[7].secure = true; },
                    manual(kManualAppChanged), true},
        DeliverCase{"other_process_captured",
                    [](FakeDesktop& d, Json& r) {
                      // Front process, focus and request all agree on 43, and the field number is
                      // again 7. Only the captured process, 42, differs, so the answer is "target
                      // changed" and not the general reason.
                      d.add_app(43, "Other");
                      d.front = 43;
                      d.focus[43] = 7;
                      r["id"] = 43;
                    },
                    manual("target changed"), true},
        DeliverCase{"focus_gone", [](FakeDesktop& d, Json&) { d.focus.erase(42); }, manual("current input unavailable"),
                    true},
        DeliverCase{"other_field",
                    [](FakeDesktop& d, Json&) {
                      // The process is the same but its focus moved from field 7 to field 8, which
                      // gives "input changed".
                      d.fields[8] = {std::string("")};
                      d.focus[42] = 8;
                    },
                    manual("input changed"), true},
        DeliverCase{"other_field_but_selection_checked",
                    [](FakeDesktop& d, Json& r) {
                      // The same move to field 8, but selectionChecked in the request lets the
                      // paste go ahead.
                      d.fields[8] = {std::string("")};
                      d.focus[42] = 8;
                      r["selectionChecked"] = true;
                    },
                    Json{{"delivery", "pasted"}}, false},
        DeliverCase{"no_v_key", [](FakeDesktop& d, Json&) { d.layout.erase("v"); },
                    manual("no key types v in this keyboard layout"), true},
        DeliverCase{"no_keystrokes", [](FakeDesktop& d, Json&) { d.can_post_ = false; }, Json{{"delivery", "manual"}},
                    false},
        DeliverCase{"pasted", [](FakeDesktop&, Json&) {}, Json{{"delivery", "pasted"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The field gets focus only after the capture, and no "targetRetry" records it. The delivery has
// nothing to compare field 7 with, so it refuses instead of taking the field that has focus now.
TEST_F(ModuleTest, NoCapturedFieldDeliversByHand) {
  desktop_->focus.erase(42);
  op("target");
  desktop_->focus[42] = 7;
  EXPECT_EQ(call(deliver_request()), Json({{"delivery", "manual"}, {"reason", "initial input unavailable"}}));
}

// The posted shortcut is {42, 47, true}: the process, the key that the layout gives for v, and
// Shift for the terminal. The request also asks for learning, but a terminal has no text to watch,
// so a log line is written and watched_pid stays 0.
TEST_F(ModuleTest, PastingUsesTheLayoutsKeyAndTerminalsGetShift) {
  desktop_->layout["v"] = 47;  // where a Dvorak layout has it
  desktop_->fields[7].terminal = true;
  op("target");
  auto request = deliver_request();
  request["learn"] = true;
  EXPECT_EQ(call(request)["delivery"], "pasted");
  EXPECT_EQ(desktop_->posted(), (std::vector<PostedShortcut>{{42, 47, true}}));
  EXPECT_TRUE(log_.contains("Dictation correction: terminal input does not expose editable text; use history"));
  EXPECT_EQ(module().watched_pid, 0);
}

// Every state of the keys the user still holds, of the field and of keepClipboard. The text is either seen in
// the field or left on the clipboard (a "copied" answer also shows the result card); keepClipboard brings the
// earlier clipboard back only after a paste the field showed; and no keystroke is even tried while keys other
// than its own are held. The waits are the caller's: each answer comes at once, "waiting" until the next poll.
enum class Keys { none, let_go_after_half_a_second, held_past_the_wait };
// In the last three states the field cannot show that a paste arrived. A terminal and an
// unreadable field have no value, and pasting "dictated" over a selected "dictated" leaves the
// value as it was.
enum class Field { takes_the_paste, refuses_it, terminal, unreadable, same_text_selected };
// An absent keepClipboard must act like true: the text stays on the clipboard.
enum class Keep { yes, no, absent };

// The last reply and the number of polls it took. With 20 ms between polls, polls * 20 is the time
// waited in milliseconds.
struct Outcome {
  Json reply;
  int polls = 0;
};

class EveryState : public ModuleTest {
 protected:
  // The core's side: "deliver", then "deliverPoll" every 20 ms while the answer is "waiting".
  Outcome deliver(const Json& request) {
    // The first answer may already be final, and then polls stays 0.
    Outcome out{call(request)};
    // The limit of 1000 polls is 20 s of desktop time. A delivery that never stops waiting then
    // fails the check on polls instead of hanging the test.
    while (out.reply.value("waiting", false) && out.polls < 1000) {
      desktop_->advance(std::chrono::milliseconds(20));
      out.reply = op("deliverPoll");
      ++out.polls;
    }
    return out;
  }
};

// Runs all 45 combinations (3 key states, 5 fields, 3 keepClipboard states) in one test, with
// rules that hold for all of them first and exact results after.
TEST_F(EveryState, TheTextIsDeliveredOrLeftOnTheClipboard) {
  for (Keys keys : {Keys::none, Keys::let_go_after_half_a_second, Keys::held_past_the_wait})
    for (Field field :
         {Field::takes_the_paste, Field::refuses_it, Field::terminal, Field::unreadable, Field::same_text_selected})
      for (Keep keep : {Keep::yes, Keep::no, Keep::absent}) {
        SCOPED_TRACE(::testing::Message() << "keys " << static_cast<int>(keys) << ", field " << static_cast<int>(field)
                                          << ", keep " << static_cast<int>(keep));
        // Called by hand so that each combination gets a new module and desktop, with TearDown at
        // the end of the loop body. The fixture's log_ is not renewed and keeps collecting across
        // combinations.
        SetUp();
        desktop_->copy_elsewhere("earlier");
        auto& f = desktop_->fields[7];
        f.value = "draft ";
        // The caret stands after the six characters of "draft ", so a paste that lands gives
        // "draft dictated".
        f.selected_range = platform::input::TextRange{6, 0};
        if (field == Field::refuses_it) desktop_->applies_shortcuts_ = false;
        if (field == Field::terminal) {
          f.terminal = true;
          f.value.reset();
        }
        if (field == Field::unreadable) f.value.reset();
        if (field == Field::same_text_selected) {
          f.value = "dictated";
          f.selected_text = "dictated";
          // The selection covers all eight characters, so the paste replaces the whole value with
          // the same text.
          f.selected_range = platform::input::TextRange{0, 8};
        }
        if (keys == Keys::let_go_after_half_a_second) desktop_->keys_held_until_ = std::chrono::milliseconds(500);
        // An hour is far more than the 20 s that the helper polls for, so the delivery has to give
        // up on its own.
        if (keys == Keys::held_past_the_wait) desktop_->keys_held_until_ = std::chrono::hours(1);
        // The capture must come after the field is set up, since it records the field as it is at
        // that moment.
        op("target");
        auto request = deliver_request("dictated");
        if (keep == Keep::no) request["keepClipboard"] = false;
        if (keep == Keep::absent) request.erase("keepClipboard");

        const Outcome out = deliver(request);
        desktop_->advance(std::chrono::seconds(3));  // past any restore
        const std::string delivery = out.reply.value("delivery", "");
        // The same_text_selected field held "dictated" before the delivery, so finding it there
        // proves nothing and the case is left out.
        const bool seen = desktop_->fields[7].value &&
                          desktop_->fields[7].value->find("dictated") != std::string::npos &&
                          field != Field::same_text_selected;

        EXPECT_EQ(desktop_->refused_posts_, 0) << "a keystroke was tried with keys held";
        EXPECT_LT(out.polls, 1000);
        if (keys == Keys::held_past_the_wait) {
          EXPECT_EQ(out.reply, Json({{"delivery", "copied"}}));
          EXPECT_TRUE(desktop_->posted().empty());
          // At least 100 polls must pass before the module settles for "copied".
          EXPECT_GE(out.polls * 20, 2000) << "the wait for the keys";
        } else {
          EXPECT_EQ(desktop_->posted().size(), 1u);
          if (keys == Keys::let_go_after_half_a_second) {
            EXPECT_GE(out.polls * 20, 500);
          }
        }
        // Reachable: in the field, or on the clipboard.
        EXPECT_TRUE((delivery == "pasted" && seen) || desktop_->clipboard_text() == "dictated") << out.reply.dump();
        // With the keys released in time, the keystroke went out and the result depends on the
        // field.
        if (keys != Keys::held_past_the_wait) {
          if (field == Field::takes_the_paste) {
            EXPECT_EQ(out.reply, Json({{"delivery", "pasted"}}));
            EXPECT_EQ(desktop_->fields[7].value, "draft dictated");
            // The only combination that brings "earlier" back is a paste seen in the field with
            // keepClipboard false.
            EXPECT_EQ(desktop_->clipboard_text(), keep == Keep::no ? "earlier" : "dictated");
          } else if (field == Field::refuses_it) {
            // A readable field that did not change shows that the paste failed, so the answer is
            // "copied". The general check above also requires the text on the clipboard here, even
            // with keepClipboard false.
            EXPECT_EQ(out.reply, Json({{"delivery", "copied"}}));
            EXPECT_EQ(desktop_->fields[7].value, "draft ");
          } else {
            // Nothing tells whether it landed: the keystroke went out and the text stays on the clipboard.
            EXPECT_EQ(out.reply, Json({{"delivery", "pasted"}}));
            // This holds with keepClipboard false too: restoring the earlier contents could lose
            // the text if the paste had not landed.
            EXPECT_EQ(desktop_->clipboard_text(), "dictated");
          }
        }
        TearDown();
      }
}

// While the keys were held the user went to another field: nothing is pasted there, and the text waits on the
// clipboard with its reason.
TEST_F(EveryState, AFieldLeftWhileTheKeysWereHeldGetsNothing) {
  desktop_->fields[8] = {std::string(""), std::string(""), platform::input::TextRange{0, 0}};
  desktop_->keys_held_until_ = std::chrono::milliseconds(300);
  op("target");
  EXPECT_EQ(call(deliver_request("dictated")), Json({{"waiting", true}}));
  desktop_->focus[42] = 8;
  // The helper accepts a poll as its first request, so it carries on with the delivery that is
  // already waiting.
  EXPECT_EQ(deliver(Json{{"op", "deliverPoll"}}).reply, Json({{"delivery", "manual"}, {"reason", "input changed"}}));
  EXPECT_TRUE(desktop_->posted().empty());
  EXPECT_EQ(desktop_->clipboard_text(), "dictated");
  // The final answer ended the delivery. One more poll is still answered as "manual", with a
  // reason of its own, and does not repeat the last reply.
  EXPECT_EQ(op("deliverPoll"), Json({{"delivery", "manual"}, {"reason", "no delivery is waiting"}}));
}

// A delivery asked for while another still waits replaces it: the first one's keystroke never goes out.
TEST_F(EveryState, ANewDeliveryReplacesOneThatWaits) {
  desktop_->keys_held_until_ = std::chrono::milliseconds(300);
  op("target");
  EXPECT_EQ(call(deliver_request("first")), Json({{"waiting", true}}));
  // The keys are released before the second request, so it pastes at once. The field started
  // empty, so a value of exactly "second" and a single posted shortcut show that "first" was
  // dropped.
  desktop_->keys_held_until_.reset();
  EXPECT_EQ(call(deliver_request("second")), Json({{"delivery", "pasted"}}));
  EXPECT_EQ(desktop_->posted().size(), 1u);
  EXPECT_EQ(desktop_->fields[7].value, "second");
}

// keepClipboard false: the earlier contents come back 0.8 s later, unless someone copied meanwhile.
struct RestoreCase {
  std::string_view name;
  // Without a value the clipboard is never filled before the delivery. In that case the restore
  // has to leave it without text again.
  std::optional<std::string> before;
  bool copy_meanwhile;
  std::optional<std::string> after;
};
class Restore : public ModuleTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(Restore, BringsTheEarlierClipboardBackUnlessItChanged) {
  if (GetParam().before) desktop_->copy_elsewhere(*GetParam().before);
  op("target");
  auto request = deliver_request("dictated");
  request["keepClipboard"] = false;
  EXPECT_EQ(call(request)["delivery"], "pasted");
  // 799 ms is the last moment before the restore and the next step of 1 ms reaches 800 ms, so a
  // restore that comes early or late fails. The user's copy is made in between, just before the
  // restore is due.
  desktop_->advance(std::chrono::milliseconds(799));
  EXPECT_EQ(desktop_->clipboard_text(), "dictated");
  if (GetParam().copy_meanwhile) desktop_->copy_elsewhere("user copy");
  desktop_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(desktop_->clipboard_text(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Dictation, Restore,
                         ::testing::Values(RestoreCase{"earlier_text", "earlier", false, "earlier"},
                                           RestoreCase{"copied_meanwhile", "earlier", true, "user copy"},
                                           RestoreCase{"empty_before", std::nullopt, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second request turns keepClipboard off but does not insert anything. The clipboard is then
// the only place that holds the text, so two seconds later, well past the 0.8 s of a restore, it
// must still be there.
TEST_F(ModuleTest, KeepClipboardLeavesTheTextAndInsertFalseSchedulesNothing) {
  desktop_->copy_elsewhere("earlier");
  op("target");
  auto request = deliver_request("dictated");
  EXPECT_EQ(call(request)["delivery"], "pasted");
  request["insert"] = false;
  request["keepClipboard"] = false;
  EXPECT_EQ(call(request)["delivery"], "copied");
  desktop_->advance(std::chrono::seconds(2));
  EXPECT_EQ(desktop_->clipboard_text(), "dictated");
}

// --- selection and copy-selection ---

TEST_F(ModuleTest, SelectionNeedsACaptureInFront) {
  // Text is selected from the start, yet the answer is empty before the capture and again once
  // process 43 is in front. Only a captured process that is still in front has its selection read.
  desktop_->fields[7].selected_text = "picked";
  EXPECT_EQ(op("selection"), Json({{"text", ""}}));
  op("target");
  EXPECT_EQ(op("selection"), Json({{"text", "picked"}}));
  desktop_->add_app(43, "Other");
  desktop_->front = 43;
  EXPECT_EQ(op("selection"), Json({{"text", ""}}));
}

TEST_F(ModuleTest, CopySelectionCopiesPollsAndRestores) {
  desktop_->copy_elsewhere("earlier");
  desktop_->fields[7].selected_text = "picked";
  op("target");
  // With no copy under way, a poll reports the present clipboard as changed.
  EXPECT_EQ(op("copySelectionPoll"), Json({{"changed", true}, {"text", "earlier"}})) << "nothing started yet";
  ASSERT_EQ(op("copySelectionStart"), Json({{"started", true}}));
  EXPECT_EQ(op("copySelectionPoll"), Json({{"changed", true}, {"text", "picked"}}));
  EXPECT_EQ(op("copySelectionRestore", {{"copied", true}}), Json::object());
  EXPECT_EQ(desktop_->clipboard_text(), "earlier");
  // The restore also drops the saved contents, so they cannot be put back a second time.
  EXPECT_TRUE(module().copy_snapshot.empty());
}

struct CopyCase {
  std::string_view name;
  // Runs after the capture, so the start itself has to notice that copying is no longer possible.
  std::function<void(FakeDesktop&)> before_start;
  bool started;
};
class CopyStart : public ModuleTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyStart, RefusesWithoutTouchingTheClipboard) {
  desktop_->copy_elsewhere("earlier");
  op("target");
  // Counted after the test's own copy. An equal count later shows that the clipboard was not
  // written at all, which comparing its text could miss if the same text were put back.
  const auto count = desktop_->change_count;
  GetParam().before_start(*desktop_);
  EXPECT_EQ(op("copySelectionStart"), Json({{"started", GetParam().started}}));
  EXPECT_EQ(desktop_->change_count, count);
  EXPECT_TRUE(module().copy_snapshot.empty());
  EXPECT_TRUE(desktop_->posted().empty());
}

INSTANTIATE_TEST_SUITE_P(Dictation, CopyStart,
                         ::testing::Values(CopyCase{"not_in_front",
                                                    [](FakeDesktop& d) {
                                                      d.add_app(43, "Other");
                                                      d.front = 43;
                                                    },
                                                    false},
                                           CopyCase{"no_c_key", [](FakeDesktop& d) { d.layout.erase("c"); }, false},
                                           CopyCase{"not_trusted", [](FakeDesktop& d) { d.trusted_ = false; }, false},
                                           CopyCase{"no_keystrokes", [](FakeDesktop& d) { d.can_post_ = false; },
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The voice-edit shortcut's keys are still down when the copy is asked for: the copy goes out with the first
// poll after they are let go, never with them.
TEST_F(ModuleTest, CopySelectionWaitsForTheHeldKeys) {
  // Held keys do not refuse the start, unlike can_post_ being false: it answers started and leaves
  // the keystroke to a later poll.
  desktop_->fields[7].selected_text = "picked";
  desktop_->keys_held_until_ = std::chrono::milliseconds(100);
  op("target");
  ASSERT_EQ(op("copySelectionStart"), Json({{"started", true}}));
  EXPECT_EQ(op("copySelectionPoll"), Json({{"changed", false}}));
  EXPECT_TRUE(desktop_->posted().empty());
  desktop_->advance(std::chrono::milliseconds(100));
  // This poll posts the shortcut but still answers false; the copied text is reported by the poll
  // after it.
  EXPECT_EQ(op("copySelectionPoll"), Json({{"changed", false}}));
  EXPECT_EQ(desktop_->posted().size(), 1u);
  EXPECT_EQ(op("copySelectionPoll"), Json({{"changed", true}, {"text", "picked"}}));
  EXPECT_EQ(desktop_->refused_posts_, 2) << "refused at the start and at the first poll";

  // Never let go while the caller looked: nothing is copied, even later.
  desktop_->keys_held_until_ = std::chrono::hours(1);
  // The restore with copied false also cancels a copy that is still waiting. Without that, the
  // poll after the keys are released would post a second shortcut and overwrite the clipboard.
  ASSERT_EQ(op("copySelectionStart"), Json({{"started", true}}));
  EXPECT_EQ(op("copySelectionPoll"), Json({{"changed", false}}));
  EXPECT_EQ(op("copySelectionRestore", {{"copied", false}}), Json::object());
  desktop_->keys_held_until_.reset();
  EXPECT_EQ(op("copySelectionPoll"), Json({{"changed", false}}));
  EXPECT_EQ(desktop_->posted().size(), 1u);
}

TEST_F(ModuleTest, CopySelectionRestoreLeavesLaterCopiesAndFalseAlone) {
  desktop_->copy_elsewhere("earlier");
  desktop_->fields[7].selected_text = "picked";
  op("target");
  op("copySelectionStart");
  // The clipboard changed again after the module's copy, so its contents now belong to the user.
  // The restore leaves them alone but still empties the snapshot.
  desktop_->copy_elsewhere("the user's own copy");
  EXPECT_EQ(op("copySelectionRestore", {{"copied", true}}), Json::object());
  EXPECT_EQ(desktop_->clipboard_text(), "the user's own copy");
  EXPECT_TRUE(module().copy_snapshot.empty());

  op("copySelectionStart");
  const auto count = desktop_->change_count;
  // With copied false nothing is written: the change count stays the same and "picked" remains.
  op("copySelectionRestore", {{"copied", false}});
  EXPECT_EQ(desktop_->change_count, count);
  EXPECT_EQ(desktop_->clipboard_text(), "picked");
}

struct UnchangedCase {
  std::string_view name;
  std::optional<std::string> selected;
  // Holds only the keys under test; the test body adds "op".
  Json request;
  bool same;
};
class SelectionUnchanged : public ModuleTest, public ::testing::WithParamInterface<UnchangedCase> {};

// Both texts are compared as Unicode, so a single ü equals u followed by U+0308, while ß does not
// equal ss. No selection and no expected text count as the same, and an expected value that is not
// a string never matches a selection.
TEST_P(SelectionUnchanged, ComparesTheSelectionAsUnicodeText) {
  desktop_->fields[7].selected_text = GetParam().selected;
  op("target");
  Json request = GetParam().request;
  request["op"] = "selectionUnchanged";
  EXPECT_EQ(call(request), Json({{"same", GetParam().same}}));
}

INSTANTIATE_TEST_SUITE_P(Dictation, SelectionUnchanged,
                         ::testing::Values(UnchangedCase{"neither", std::nullopt, Json::object(), true},
                                           UnchangedCase{"selected_without_expected", "x", Json::object(), false},
                                           UnchangedCase{"expected_not_string", "x", Json{{"expected", 1}}, false},
                                           UnchangedCase{"equal", "grüß", Json{{"expected", "grüß"}}, true},
                                           UnchangedCase{"nfc_against_nfd", "gr\u00fc\u00df",
                                                         Json{{"expected", "gru\u0308\u00df"}}, true},
                                           UnchangedCase{"different", "grüß", Json{{"expected", "gruss"}}, false},
                                           UnchangedCase{"via_copy", std::nullopt, Json{{"viaCopy", true}}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// viaCopy only helps when there is no field to compare. Once field 7 has been captured, focus on
// field 8 makes the answer false in spite of viaCopy.
TEST_F(ModuleTest, SelectionUnchangedNeedsTheSameFieldInFront) {
  desktop_->focus.erase(42);
  op("target");
  EXPECT_EQ(op("selectionUnchanged", {{"viaCopy", true}})["same"], true) << "no field: viaCopy decides";
  EXPECT_EQ(op("selectionUnchanged")["same"], false);
  desktop_->focus[42] = 7;
  op("target");
  desktop_->fields[8] = {std::string("")};
  desktop_->focus[42] = 8;
  EXPECT_EQ(op("selectionUnchanged", {{"viaCopy", true}})["same"], false);
}

// A mute state that cannot be read is reported as -1, which keeps it apart from a known value such
// as 1.
TEST_F(ModuleTest, MicrophoneStateReportsTheDefaultSourcesMute) {
  desktop_->mute_ = 1;
  EXPECT_EQ(op("microphoneState"),
            Json({{"preferredMode", 0}, {"activeMode", 0}, {"processMuted", -1}, {"deviceMuted", 1}}));
  desktop_->mute_ = std::nullopt;
  EXPECT_EQ(op("microphoneState")["deviceMuted"], -1);
}

}  // namespace
}  // namespace native_dictation::testing

namespace native_dictation::testing {
namespace {

// The fake desktop that PARVOLEN_INPUT=fake starts from its script file.
TEST_F(ModuleTest, AScriptedDesktopAnswersFromItsScript) {
  // Process ids are strings where they serve as keys, as in "windows" and "focus", because JSON
  // object keys must be strings. The fixture's desktop_ is not updated by this install, so the
  // test works through op() alone.
  install(platform::input::FakeDesktop::from_script(core::Json::parse(R"({
    "apps": [{"pid": 42, "name": "Notes", "bundle": "notes.Notes"}], "frontmost": 42,
    "windows": {"42": 100}, "fields": [{"id": 7, "value": ""}], "focus": {"42": 7}, "layout": {"v": 9}})")),
          nullptr);
  EXPECT_EQ(op("target"), (Json{{"id", 42}, {"name", "Notes"}, {"bundle", "notes.Notes"}, {"retryFocus", false}}));
  EXPECT_EQ(op("deliver", {{"text", "hi"}, {"id", 42}, {"insert", true}}), (Json{{"delivery", "pasted"}}));

  // An empty script has no application in front, and "target" answers as it does when the front
  // process is 0.
  install(platform::input::FakeDesktop::from_script(core::Json::object()), nullptr);
  EXPECT_EQ(op("target"), Json::object());
}

}  // namespace
}  // namespace native_dictation::testing
