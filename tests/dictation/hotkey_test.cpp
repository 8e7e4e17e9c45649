/*
 * Runs the real hotkey thread against the fake backend and checks what comes out: triggers on the
 * channel, log records, the dictation status and the process-wide flags. Requests such as rebind
 * and set_extras take effect on that thread, so a test waits with eventually or settle before it
 * looks at the result. A trigger pairs its kind with the generation current when it was sent,
 * which is how tests tell a press that was abandoned or cancelled from one that still counts. The
 * flags are shared by the whole process, so the fixture resets them before each start.
 */
#include "dictation/hotkey.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/log.h"
#include "core/runtime.h"
#include "dictation/control.h"
#include "dictation/dictation_state.h"
#include "dictation/fake_hotkeys.h"
#include "fakes/recording_native.h"
#include "fakes/temp_home.h"
#include "platform/kv_store/kv_store.h"

namespace dictation::hotkey {
namespace {

using global_keys::Error;
using global_keys::ErrorKind;
using global_keys::Hotkey;
using global_keys::HotkeyEvent;
using global_keys::HotkeyId;
using global_keys::HotkeyState;
using testing_hotkeys::eventually;
using testing_hotkeys::FakeBackend;

class HotkeyThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // One test looks for a debug record, which the info level would hold back.
    core::log::set_max_level(core::log::Level::debug);
    // The factory has to be in place before start, which takes its backend from it. The lambda
    // holds its own reference to the shared state.
    set_backend_factory([shared = shared_]() -> std::expected<std::unique_ptr<global_keys::HotkeyBackend>, Error> {
      return std::make_unique<FakeBackend>(shared);
    });
    // An arbitrary starting number that the expected triggers repeat; one abandoned or cancelled
    // press moves it to 8.
    GENERATION = 7;
    BUSY = false;
    PRESS_STARTS = false;
    DICTATION.active = false;
    // Drops a status left by an earlier test in this process, since some tests check that none was
    // set.
    commands::STATUS.take();
    ASSERT_TRUE(start(app_, triggers_));
  }
  void TearDown() override {
    // The thread is stopped and joined before the fixture's members go, because it works with the
    // app handle, the channel and the shared state.
    stop();
    join();
    set_backend_factory(nullptr);
    core::log::set_max_level(core::log::Level::info);
  }
  void bind_main(const std::string& text) {
    // The request is carried out by the thread, so pushing an event right away could find the
    // shortcut not yet bound.
    rebind(text);
    ASSERT_TRUE(eventually([&] { return shared_->id_of(text).has_value(); })) << text;
  }
  // Two more passes of the thread: everything queued before has been handled.
  void settle() {
    // The pass under way when the counter is read may have looked at the keys already, so one more
    // is not enough. With 41 passes read, the wait ends at 43.
    const int now = shared_->passes;
    ASSERT_TRUE(eventually([&] { return shared_->passes >= now + 2; }));
  }
  std::optional<TriggerPair> next_trigger() { return triggers_->recv_for(std::chrono::seconds(10)); }

  // The shell and the runtime are declared before the handle that is built from them, so they are
  // also destroyed after it.
  app::testing::StubShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
  std::shared_ptr<FakeBackend::Shared> shared_ = std::make_shared<FakeBackend::Shared>();
  std::shared_ptr<TriggerChannel> triggers_ = std::make_shared<TriggerChannel>();
  core::log::CaptureSink log_;
  fakes::RecordingNative native_;  // what cancelling and pasting ask of the native module
};

TEST_F(HotkeyThread, HoldModePressAndReleaseOfRightCommand) {
  bind_main("CmdRight");
  // The id is visible to the backend before the thread logs the binding.
  EXPECT_TRUE(eventually(
      [&] { return log_.contains(core::log::Level::info, "\U0001F399\uFE0F Dictation hotkey bound: CmdRight"); }));
  shared_->push("CmdRight", HotkeyState::Pressed);
  EXPECT_EQ(next_trigger(), TriggerPair(Trigger::MainPressed, 7));
  EXPECT_TRUE(PRESS_STARTS);
  shared_->push("CmdRight", HotkeyState::Released);
  EXPECT_EQ(next_trigger(), TriggerPair(Trigger::MainReleased, 7));
  for (const auto& record : log_.records()) {
    if (record.message.find("hotkey bound") != std::string::npos) {
      EXPECT_EQ(record.target, "app_lib::dictation::hotkey");
    }
  }
}

TEST_F(HotkeyThread, AKeyDuringAModifierHoldAbandonsThePressOnce) {
  bind_main("CmdRight");
  shared_->push("CmdRight", HotkeyState::Pressed);
  ASSERT_EQ(next_trigger(), TriggerPair(Trigger::MainPressed, 7));
  // The count is all the thread learns about other keys: it rises, but does not say which key went
  // down.
  ++shared_->key_downs;  // C goes down with right Command held
  ASSERT_TRUE(eventually([&] { return log_.contains("Dictation: shortcut used in a chord; abandoning the press"); }));
  // A second key in the same hold must not move the generation on again, to 9.
  ++shared_->key_downs;
  settle();
  EXPECT_FALSE(PRESS_STARTS);
  // Abandoned once: the generation moved on by one, so the release carries the new one.
  EXPECT_EQ(GENERATION.load(), 8u);
  EXPECT_EQ(commands::last_status(), core::Json({{"state", "idle"}}));
  shared_->push("CmdRight", HotkeyState::Released);
  EXPECT_EQ(next_trigger(), TriggerPair(Trigger::MainReleased, 8));
}

TEST_F(HotkeyThread, AReleaseDrainedWithTheKeySkipsTheChordRule) {
  bind_main("CmdRight");
  shared_->push("CmdRight", HotkeyState::Pressed);
  ASSERT_EQ(next_trigger(), TriggerPair(Trigger::MainPressed, 7));
  {
    // The key and the release arrive together: one pass sees both.
    std::lock_guard lock(shared_->mutex);
    ++shared_->key_downs;
    shared_->queue.push_back({HotkeyId{shared_->registered.begin()->first}, HotkeyState::Released});
  }
  EXPECT_EQ(next_trigger(), TriggerPair(Trigger::MainReleased, 7));
  settle();
  EXPECT_FALSE(log_.contains("abandoning the press"));
  EXPECT_TRUE(PRESS_STARTS);
}

TEST_F(HotkeyThread, KeysDuringANonModifierShortcutNeverAbandon) {
  bind_main("Ctrl+Alt+D");
  shared_->push("Ctrl+Alt+D", HotkeyState::Pressed);
  ASSERT_EQ(next_trigger(), TriggerPair(Trigger::MainPressed, 7));
  // The same key-down that abandons a hold of CmdRight is ignored here, because this shortcut
  // contains a key of its own.
  ++shared_->key_downs;
  settle();
  EXPECT_FALSE(log_.contains("abandoning the press"));
  EXPECT_TRUE(PRESS_STARTS);
}

TEST_F(HotkeyThread, BusySendsNothingButTheKeysAreStillFollowed) {
  bind_main("CmdRight");
  set_extras(std::nullopt, "Ctrl+E");
  ASSERT_TRUE(eventually([&] { return shared_->id_of("Ctrl+E").has_value(); }));
  // Both presses are taken from the queue while busy and send no trigger, yet the thread remembers
  // that the keys are down.
  BUSY = true;
  shared_->push("CmdRight", HotkeyState::Pressed);
  shared_->push("Ctrl+E", HotkeyState::Pressed);
  settle();
  BUSY = false;
  // Changed between press and release to show that a release carries the generation of its own
  // moment, 8, and not the 7 of its press.
  GENERATION = 8;
  shared_->push("Ctrl+E", HotkeyState::Released);
  shared_->push("CmdRight", HotkeyState::Released);
  // The first trigger to arrive is already a release, which proves that the two presses sent
  // nothing.
  EXPECT_EQ(next_trigger(), TriggerPair(Trigger::EditReleased, 8));
  EXPECT_EQ(next_trigger(), TriggerPair(Trigger::MainReleased, 8));
}

TEST_F(HotkeyThread, EscapeIsBoundOnceAndCancels) {
  set_cancel_binding(true);
  set_cancel_binding(true);
  ASSERT_TRUE(eventually([&] { return shared_->id_of("Escape").has_value(); }));
  // Gives the second request time to be handled, so that a double registration would show in the
  // count.
  settle();
  EXPECT_EQ(shared_->bound(), 1u);
  shared_->push("Escape", HotkeyState::Pressed);
  shared_->push("Escape", HotkeyState::Released);
  // Cancelling ends the watch of the last paste and drops the Escape binding itself.
  ASSERT_TRUE(eventually([&] {
    for (const auto& call : native_.calls())
      if (call.request == core::Json({{"op", "watchStop"}})) return true;
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return shared_->bound() == 0; }));
  settle();
  // The press moved the generation from 7 to 8; a release that cancelled as well would have made
  // it 9.
  EXPECT_EQ(GENERATION.load(), 8u) << "the release cancels nothing";
}

TEST_F(HotkeyThread, PasteLastOnlyWhenIdleAndNotBusy) {
  set_extras("Alt+Shift+V", std::nullopt);
  ASSERT_TRUE(eventually([&] { return shared_->id_of("Alt+Shift+V").has_value(); }));
  // Two presses are refused in turn, first for an active dictation and then for the busy flag.
  // Each is settled before its flag is cleared, or the thread might handle it under the next
  // state.
  DICTATION.active = true;
  shared_->push("Alt+Shift+V", HotkeyState::Pressed);
  settle();
  DICTATION.active = false;
  BUSY = true;
  shared_->push("Alt+Shift+V", HotkeyState::Pressed);
  settle();
  EXPECT_EQ(commands::STATUS.get(), std::nullopt);
  BUSY = false;
  commands::LAST_TEXT.take();  // nothing dictated in this process either
  // A new home and an emptied cache keep text stored by earlier runs or tests out of reach, so the
  // accepted press has nothing to paste and reports the error.
  const auto home = fakes::make_temp_home("pvln-hotkey-paste");
  platform::kv_store::reset_cache();
  shared_->push("Alt+Shift+V", HotkeyState::Pressed);
  ASSERT_TRUE(eventually([&] { return commands::STATUS.get().has_value(); }));
  EXPECT_EQ(*commands::STATUS.get(),
            core::Json({{"state", "error"}, {"message", "Nothing to paste yet. Dictate something first."}}));
  // The cache is dropped again so that later tests do not read values from the removed home.
  platform::kv_store::reset_cache();
  fakes::remove_temp_home(home);
}

TEST_F(HotkeyThread, SuspendLeavesOnlyEscapeBound) {
  bind_main("CmdRight");
  set_extras("Alt+Shift+V", "Ctrl+E");
  set_cancel_binding(true);
  // Four bindings: the main shortcut, paste-last, edit and Escape.
  ASSERT_TRUE(eventually([&] { return shared_->bound() == 4; }));
  EXPECT_TRUE(suspend().has_value());
  // Read without waiting, so suspend has to finish unbinding before it returns, unlike rebind.
  EXPECT_EQ(shared_->bound(), 1u);
  EXPECT_TRUE(shared_->id_of("Escape"));
  EXPECT_TRUE(log_.contains(core::log::Level::info, "Dictation: hotkey cleared"));
}

TEST_F(HotkeyThread, BadShortcutsLeaveTheirSlotUnbound) {
  bind_main("CmdRight");
  rebind("Cmd+Foo");
  ASSERT_TRUE(
      eventually([&] { return log_.contains("Dictation: 'Cmd+Foo' is not a valid hotkey: Unknown key: Foo"); }));
  // The old shortcut is released even though the new text cannot be parsed; the slot does not fall
  // back to CmdRight.
  EXPECT_EQ(shared_->bound(), 0u) << "the previous main shortcut is gone";
  {
    std::lock_guard lock(shared_->mutex);
    // Refusals are matched by display text, and Ctrl+Alt+D is displayed as Ctrl+Opt+D.
    shared_->refused.insert("Ctrl+Opt+D");
  }
  rebind("Ctrl+Alt+D");
  ASSERT_TRUE(eventually([&] { return log_.contains("Dictation: could not bind 'Ctrl+Alt+D': "); }));
  EXPECT_TRUE(log_.contains(core::log::Level::warn,
                            "Dictation: could not bind 'Ctrl+Alt+D': Hotkey is grabbed by another application: "
                            "Ctrl+Opt+D (BadAccess) \u2014 it may be claimed by another application"));
  set_extras("Ctrl+Alt+D", "Nope+Q");
  ASSERT_TRUE(
      eventually([&] { return log_.contains("Dictation: 'Nope+Q' is not a valid hotkey: Unknown key: Nope"); }));
  EXPECT_TRUE(log_.contains(core::log::Level::warn,
                            "Dictation: could not bind 'Ctrl+Alt+D': Hotkey is grabbed by another application: "
                            "Ctrl+Opt+D (BadAccess)"));
}

TEST_F(HotkeyThread, StopThenStartGivesAFreshThreadWithNothingBound) {
  bind_main("CmdRight");
  stop();
  // After the join the thread has written its last record, so the log can be checked without
  // waiting.
  join();
  EXPECT_TRUE(log_.contains(core::log::Level::debug, "Dictation: hotkey thread stopping"));
  EXPECT_TRUE(triggers_->closed());
  // With no thread to take the request, rebind logs a warning at once and suspend returns an
  // error.
  rebind("CmdRight");
  EXPECT_TRUE(log_.contains(core::log::Level::warn, "Dictation: hotkey thread is not running; nothing bound"));
  EXPECT_EQ(suspend(), std::unexpected(std::string("Dictation hotkey backend is not running")));
  auto fresh = std::make_shared<FakeBackend::Shared>();
  set_backend_factory([fresh]() -> std::expected<std::unique_ptr<global_keys::HotkeyBackend>, Error> {
    return std::make_unique<FakeBackend>(fresh);
  });
  // Stopping closed the old channel, so the new thread needs another one.
  triggers_ = std::make_shared<TriggerChannel>();
  ASSERT_TRUE(start(app_, triggers_));
  // The thread already runs, so start reports success and the channel passed here is not taken up.
  EXPECT_TRUE(start(app_, std::make_shared<TriggerChannel>())) << "a second start changes nothing";
  EXPECT_EQ(fresh->bound(), 0u);
}

// Uses no fixture, because the fixture's set-up insists that start succeeds.
TEST(HotkeyStart, WithoutPermissionNoThreadRuns) {
  core::log::CaptureSink log;
  set_backend_factory([]() -> std::expected<std::unique_ptr<global_keys::HotkeyBackend>, Error> {
    return std::unexpected(Error{ErrorKind::AccessibilityNotGranted, {}});
  });
  app::testing::StubShell shell;
  core::Runtime runtime(1);
  app::AppHandle app(shell, runtime);
  // The factory's error makes start return false, and the log carries the reason in words.
  EXPECT_FALSE(start(app, std::make_shared<TriggerChannel>()));
  EXPECT_TRUE(log.contains(core::log::Level::warn,
                           "Dictation: hotkey backend unavailable: Dictation cannot watch for its shortcut: it needs an "
                           "X11 display. Start parvolen log in an X11 session."));
  rebind("CmdRight");
  EXPECT_TRUE(log.contains("Dictation: hotkey thread is not running; nothing bound"));
  // There is no tear-down here, so the failing factory is removed by hand before other tests start
  // a thread.
  set_backend_factory(nullptr);
}

// One shortcut text and whether it consists of modifiers alone, the kind of shortcut the chord
// rule applies to.
struct ModifierOnlyCase {
  std::string_view name;
  std::string text;
  bool modifier_only;
};
class ModifierOnly : public ::testing::TestWithParam<ModifierOnlyCase> {};
TEST_P(ModifierOnly, TellsShortcutsWithoutAKey) {
  EXPECT_EQ(is_modifier_only(GetParam().text), GetParam().modifier_only);
}
// Empty and unparsable texts count as not modifier-only. The names use underscores because
// GoogleTest does not accept a plus sign in a test name.
INSTANTIATE_TEST_SUITE_P(Dictation, ModifierOnly,
                         ::testing::Values(ModifierOnlyCase{"cmd_right", "CmdRight", true},
                                           ModifierOnlyCase{"ctrl_shift", "Ctrl+Shift", true},
                                           ModifierOnlyCase{"with_key", "Alt+Shift+V", false},
                                           ModifierOnlyCase{"empty", "", false},
                                           ModifierOnlyCase{"unparsable", "Cmd+Foo", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dictation::hotkey
