/*
 * Plays raw keyboard and mouse events into KeyboardListener and HotkeyManager and checks two
 * separate results: whether each event is withheld from other programs, and what is reported. The
 * events enter through FakeKeySource::inject, which returns the withheld answer at once, while
 * reports are read afterwards from the listener or the manager. The test and its source hold the
 * same Shared object, so a test can set permission, failures and current flags, and inspect the
 * grabs and the running state. The listener is tested alone first, then the manager that registers
 * hotkeys and turns key events into presses and releases.
 */
#include <gtest/gtest.h>

#include "dictation/global_keys/manager.h"
#include "platform/input/fake_key_source.h"

namespace dictation::global_keys {
namespace {

using platform::input::FakeKeySource;
using platform::input::ModifierCodes;
using platform::input::RawKeyEvent;
using platform::input::SystemFlags;
using Type = RawKeyEvent::Type;

// Key codes for C, K and D, as the reported events below show.
constexpr std::uint16_t kC = 8, kK = 40, kD = 2;

RawKeyEvent key(Type type, std::uint16_t code, std::uint32_t flags = 0) { return {type, code, flags, 0}; }
// A modifier's press and release carry the same code; only the flags after the change tell them
// apart.
RawKeyEvent mods(std::uint16_t code, std::uint32_t flags_after) { return {Type::flags_changed, code, flags_after, 0}; }
RawKeyEvent button(Type type, int number, std::uint32_t flags = 0) { return {type, 0, flags, number}; }

// One step of a scripted keyboard: the event, whether it is withheld, and the KeyEvent it gives (if any).
struct Step {
  // `withheld` and `reported` are independent: an event may be reported and still pass on to other
  // programs.
  RawKeyEvent event;
  bool withheld;
  std::optional<KeyEvent> reported;
};

// The steps run in order on one listener, so modifiers held by an earlier step still count in a
// later one.
struct ListenerCase {
  std::string_view name;
  std::vector<std::string> blocked;  // hotkey texts in the blocking set
  std::vector<Step> steps;
};
class Listener : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(Listener, ReportsAndWithholds) {
  auto shared = std::make_shared<FakeKeySource::Shared>();
  auto blocking = std::make_shared<BlockingSet>();
  // Each text must parse, since the result is used without a check.
  for (const auto& text : GetParam().blocked) blocking->hotkeys.insert(*Hotkey::from_str(text));
  auto listener = KeyboardListener::new_internal(blocking, std::make_unique<FakeKeySource>(shared));
  ASSERT_TRUE(listener.has_value());
  int index = 0;
  for (const Step& step : GetParam().steps) {
    // Adds the step number to failure messages, because all steps share the same lines.
    SCOPED_TRACE(index++);
    EXPECT_EQ(FakeKeySource::inject(*shared, step.event), step.withheld);
    // A zero timeout requires the report to be queued by the time inject returns. One read per
    // step also keeps them aligned: an unexpected extra report would show up in the next step.
    auto got = (*listener)->recv_timeout(std::chrono::milliseconds(0));
    if (step.reported) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *step.reported);
    } else {
      // A step that reports nothing has to end in a timeout and not in some other error.
      EXPECT_EQ(got, std::unexpected(Error{ErrorKind::Timeout, {}}));
    }
  }
}

constexpr std::uint32_t kCmdFlag = SystemFlags::kCommand;
const Modifiers kCmdR{Modifiers::CMD_RIGHT};
// In a KeyEvent come the modifier that changed, the modifiers now held, down or up, and the key. A
// blocked modifier is withheld on its press but its release passes, whereas a blocked key such as
// D in Ctrl+Alt+D is withheld both ways. Mouse buttons pass even when their hotkey is blocked, and
// a left click without modifiers is not reported. A modifier known only from an event's flags
// counts as the left one. Caps Lock is reported as a key that follows its flag. Unknown codes and
// button 7 pass without a report.
INSTANTIATE_TEST_SUITE_P(
    Dictation, Listener,
    ::testing::Values(
        ListenerCase{"right_command_alone",
                     {"CmdRight"},
                     {{mods(ModifierCodes::kCommandRight, kCmdFlag), true, KeyEvent{kCmdR, kCmdR, true, std::nullopt}},
                      {mods(ModifierCodes::kCommandRight, 0), false, KeyEvent{kCmdR, {}, false, std::nullopt}}}},
        ListenerCase{"chord_keys_pass_with_the_modifier",
                     {"CmdRight"},
                     {{mods(ModifierCodes::kCommandRight, kCmdFlag), true, KeyEvent{kCmdR, kCmdR, true, std::nullopt}},
                      {key(Type::key_down, kC, kCmdFlag), false, KeyEvent{std::nullopt, kCmdR, true, Key::C}},
                      {key(Type::key_up, kC, kCmdFlag), false, KeyEvent{std::nullopt, kCmdR, false, Key::C}}}},
        ListenerCase{"extra_shift_is_not_the_hotkey",
                     {"Cmd+K"},
                     {{mods(ModifierCodes::kCommandLeft, kCmdFlag), false,
                       KeyEvent{Modifiers{Modifiers::CMD_LEFT}, Modifiers{Modifiers::CMD_LEFT}, true, std::nullopt}},
                      {mods(ModifierCodes::kShiftLeft, kCmdFlag | SystemFlags::kShift), false,
                       KeyEvent{Modifiers{Modifiers::SHIFT_LEFT},
                                Modifiers{Modifiers::CMD_LEFT | Modifiers::SHIFT_LEFT}, true, std::nullopt}},
                      {key(Type::key_down, kK, kCmdFlag | SystemFlags::kShift), false,
                       KeyEvent{std::nullopt, Modifiers{Modifiers::CMD_LEFT | Modifiers::SHIFT_LEFT}, true, Key::K}}}},
        ListenerCase{"hotkey_key_withheld_both_ways",
                     {"Ctrl+Alt+D"},
                     {{key(Type::key_down, kD, SystemFlags::kControl | SystemFlags::kOption), true,
                       KeyEvent{std::nullopt, Modifiers{Modifiers::CTRL_LEFT | Modifiers::OPT_LEFT}, true, Key::D}},
                      {key(Type::key_up, kD, SystemFlags::kControl | SystemFlags::kOption), true,
                       KeyEvent{std::nullopt, Modifiers{Modifiers::CTRL_LEFT | Modifiers::OPT_LEFT}, false, Key::D}}}},
        ListenerCase{
            "plain_left_click_says_nothing",
            {},
            {{button(Type::left_down, 1), false, std::nullopt}, {button(Type::left_up, 1), false, std::nullopt}}},
        ListenerCase{"left_click_with_command",
                     {"Cmd+MouseLeft"},
                     {{button(Type::left_down, 1, kCmdFlag), false,
                       KeyEvent{std::nullopt, Modifiers{Modifiers::CMD_LEFT}, true, Key::MouseLeft}},
                      {button(Type::left_up, 1, kCmdFlag), false,
                       KeyEvent{std::nullopt, Modifiers{Modifiers::CMD_LEFT}, false, Key::MouseLeft}}}},
        ListenerCase{"middle_and_side_buttons",
                     {"MouseMiddle"},
                     {{button(Type::other_down, 2), false, KeyEvent{std::nullopt, {}, true, Key::MouseMiddle}},
                      {button(Type::other_up, 4), false, KeyEvent{std::nullopt, {}, false, Key::MouseX2}},
                      {button(Type::other_down, 7), false, std::nullopt}}},
        ListenerCase{"caps_lock_on_and_off",
                     {},
                     {{mods(ModifierCodes::kCapsLock, SystemFlags::kCapsLock), false,
                       KeyEvent{std::nullopt, {}, true, Key::CapsLock}},
                      {mods(ModifierCodes::kCapsLock, 0), false, KeyEvent{std::nullopt, {}, false, Key::CapsLock}}}},
        ListenerCase{"unknown_codes_pass_silently",
                     {},
                     {{key(Type::key_down, 52), false, std::nullopt}, {mods(52, 0), false, std::nullopt}}},
        ListenerCase{"fn_comes_from_the_event",
                     {"Fn+F5"},
                     {{key(Type::key_down, 96, SystemFlags::kFn), true,
                       KeyEvent{std::nullopt, Modifiers{Modifiers::FN}, true, Key::F5}}}},
        ListenerCase{"modifier_held_before_start_counts_as_left",
                     {},
                     {{key(Type::key_down, kK, SystemFlags::kControl), false,
                       KeyEvent{std::nullopt, Modifiers{Modifiers::CTRL_LEFT}, true, Key::K}},
                      {key(Type::key_down, kK, 0), false, KeyEvent{std::nullopt, {}, true, Key::K}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Listener, ResynchronisesAfterTheSourceWasOff) {
  auto shared = std::make_shared<FakeKeySource::Shared>();
  auto listener =
      KeyboardListener::new_internal(std::make_shared<BlockingSet>(), std::make_unique<FakeKeySource>(shared));
  ASSERT_TRUE(listener.has_value());
  // The listener now has the right Shift down.
  FakeKeySource::inject(*shared, mods(ModifierCodes::kShiftRight, SystemFlags::kShift));
  shared->flags = 0;  // released while the source was off
  // On this event the listener compares what it believes is held with the source's current flags,
  // which the test has just cleared.
  FakeKeySource::inject(*shared, {Type::source_reset});
  FakeKeySource::inject(*shared, mods(ModifierCodes::kShiftRight, SystemFlags::kShift));
  (void)(*listener)->recv_timeout(std::chrono::milliseconds(0));
  // The receive before this one took the first press. The next event in the queue must be the new
  // press, so the reset itself may not queue a release.
  auto pressed_again = (*listener)->recv_timeout(std::chrono::milliseconds(0));
  ASSERT_TRUE(pressed_again.has_value());
  EXPECT_TRUE(pressed_again->is_key_down) << "the release was noticed, so this is a press";
}

// Permission is checked before the source is started, so `running` stays false. The manager meets
// the same refusal and passes the listener's error on instead of returning a half-built object.
TEST(Listener, WithoutPermissionNothingStarts) {
  auto shared = std::make_shared<FakeKeySource::Shared>();
  shared->permitted = false;
  auto listener = KeyboardListener::new_internal(nullptr, std::make_unique<FakeKeySource>(shared));
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error().to_string(),
            "Dictation cannot watch for its shortcut: it needs an X11 display. Start parvolen log in an X11 session.");
  EXPECT_FALSE(shared->running);
  auto manager = HotkeyManager::new_with_blocking(std::make_unique<FakeKeySource>(shared));
  EXPECT_EQ(manager.error().kind, ErrorKind::AccessibilityNotGranted);
}

TEST(Listener, ASourceThatCannotStartIsAnEventTapFailure) {
  auto shared = std::make_shared<FakeKeySource::Shared>();
  // Permission is granted here and only the start fails. The source's own text is appended to the
  // message.
  shared->start_failure = "no XInput 2";
  auto listener = KeyboardListener::new_internal(nullptr, std::make_unique<FakeKeySource>(shared));
  EXPECT_EQ(listener.error().to_string(), "Failed to create event tap: no XInput 2");
}

// --- the manager ---

class Manager : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use `manager_`
  // without checking it.
  void SetUp() override {
    auto made = HotkeyManager::new_with_blocking(std::make_unique<FakeKeySource>(shared_));
    ASSERT_TRUE(made.has_value());
    manager_ = std::move(*made);
  }
  // The events the manager makes of what was injected so far.
  std::vector<HotkeyEvent> events(std::size_t count) {
    // Polls until `count` events have arrived or five seconds have passed. On a timeout the
    // shorter list is returned, so the caller's comparison fails instead of hanging. Events beyond
    // `count` stay in the queue, and a test that must rule them out has to look again.
    std::vector<HotkeyEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (auto e = manager_->try_recv())
        out.push_back(*e);
      else
        std::this_thread::yield();
    }
    return out;
  }
  // True when the event was withheld from other programs.
  bool inject(const RawKeyEvent& event) { return FakeKeySource::inject(*shared_, event); }

  // The test keeps its own share of this state, so it can still be read after the manager and its
  // source are gone.
  std::shared_ptr<FakeKeySource::Shared> shared_ = std::make_shared<FakeKeySource::Shared>();
  std::unique_ptr<HotkeyManager> manager_;
};

// C is typed while the right Command is held. It matches no hotkey, so the two events are the
// press and release of the modifier alone.
TEST_F(Manager, ModifierOnlyHotkeyPressesAndReleases) {
  auto id = manager_->register_hotkey(*Hotkey::from_str("CmdRight"));
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(shared_->grabs.empty()) << "a modifier alone is never grabbed";
  EXPECT_TRUE(inject(mods(ModifierCodes::kCommandRight, kCmdFlag)));
  inject(key(Type::key_down, kC, kCmdFlag));
  inject(key(Type::key_up, kC, kCmdFlag));
  EXPECT_FALSE(inject(mods(ModifierCodes::kCommandRight, 0)));
  EXPECT_EQ(events(2), (std::vector<HotkeyEvent>{{*id, HotkeyState::Pressed}, {*id, HotkeyState::Released}}));
}

TEST_F(Manager, KeyRepeatGivesOnePressAndAModifierReleaseEndsIt) {
  auto id = *manager_->register_hotkey(*Hotkey::from_str("Cmd+K"));
  // Asked for without a side, the grab names both sides of Command.
  EXPECT_EQ(shared_->grabs, (std::vector<platform::input::KeyGrab>{{kK, Modifiers::CMD}}));
  inject(mods(ModifierCodes::kCommandLeft, kCmdFlag));
  EXPECT_TRUE(inject(key(Type::key_down, kK, kCmdFlag)));
  // A repeated key down is withheld like the first but gives no second press.
  EXPECT_TRUE(inject(key(Type::key_down, kK, kCmdFlag)));
  // Letting go of Command ends the hotkey while K is still down. The later K up then has no
  // Command with it, so it passes and causes no second release.
  inject(mods(ModifierCodes::kCommandLeft, 0));
  EXPECT_FALSE(inject(key(Type::key_up, kK, 0)));
  EXPECT_EQ(events(2), (std::vector<HotkeyEvent>{{id, HotkeyState::Pressed}, {id, HotkeyState::Released}}));
  // The list above stops at two events, so this looks for a third.
  EXPECT_FALSE(manager_->try_recv());
}

TEST_F(Manager, RegisteringTwiceAndUnregisteringTwiceFail) {
  auto first = manager_->register_hotkey(*Hotkey::from_str("Alt+Shift+V"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value, 0u);
  // Other order, other case, same hotkey: duplicates are found by the parsed value, and the error
  // names the id that already holds it.
  auto second = manager_->register_hotkey(*Hotkey::from_str("shift+alt+v"));
  EXPECT_EQ(second.error().to_string(), "Hotkey already registered: Opt+Shift+V (id: HotkeyId(0))");
  EXPECT_TRUE(manager_->unregister(*first).has_value());
  // Unregistering gives the grab back as well as forgetting the id.
  EXPECT_TRUE(shared_->grabs.empty());
  EXPECT_EQ(manager_->unregister(*first).error().to_string(), "Hotkey with id HotkeyId(0) not found");
  EXPECT_EQ(manager_->register_hotkey(*Hotkey::from_str("Alt+Shift+V"))->value, 1u) << "ids are never reused";
}

TEST_F(Manager, AGrabHeldByAnotherClientFailsTheRegistration) {
  // The source will refuse this one combination, as if another client held it.
  shared_->refused.push_back({kD, Modifiers::CTRL | Modifiers::OPT});
  auto id = manager_->register_hotkey(*Hotkey::from_str("Ctrl+Alt+D"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, ErrorKind::GrabRefused);
  // A refused grab has to leave the blocking set as it was; otherwise the key would be swallowed
  // with no hotkey to answer it.
  EXPECT_FALSE(inject(key(Type::key_down, kD, SystemFlags::kControl | SystemFlags::kOption))) << "not blocked";
}

TEST_F(Manager, UnregisteredHotkeysAreNeitherReportedNorWithheld) {
  auto id = *manager_->register_hotkey(*Hotkey::from_str("Ctrl+Alt+D"));
  ASSERT_TRUE(manager_->unregister(id).has_value());
  EXPECT_FALSE(inject(key(Type::key_down, kD, SystemFlags::kControl | SystemFlags::kOption)));
  inject(key(Type::key_up, kD, SystemFlags::kControl | SystemFlags::kOption));
  // That nothing was reported cannot be waited for, so a second hotkey serves as a marker. Any
  // event from the D keys would be queued ahead of Escape and be the one returned.
  auto escape = *manager_->register_hotkey(*Hotkey::from_str("Escape"));
  inject(key(Type::key_down, 53));
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{{escape, HotkeyState::Pressed}})) << "nothing came before it";
}

TEST_F(Manager, DroppingItStopsTheSource) {
  // Destroying the manager has to stop the source without a separate call.
  manager_.reset();
  EXPECT_FALSE(shared_->running);
}

}  // namespace
}  // namespace dictation::global_keys
