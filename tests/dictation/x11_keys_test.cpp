// Global shortcuts on a real X server: the hotkey manager on the X11 key source against the input target
// program in its terminal mode, which reports every key it receives.
#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/log.h"
#include "core/runtime.h"
#include "dictation/global_keys/manager.h"
#include "dictation/hotkey.h"
#include "fakes/private_desktop.h"
// After the fakes: the X11 headers define macros such as Status.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dictation::global_keys {
namespace {

using pvln::testing::InputTarget;
using pvln::testing::run_past;
using pvln::testing::run_tool;
using pvln::testing::run_until;
using pvln::testing::WindowManager;
using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new pvln::testing::PrivateDesktop);

// The first of the keys in `keys` that the program reports.
std::string first_key_of(InputTarget& target, std::initializer_list<std::string> keys) {
  auto report = target.next(
      [&](const nlohmann::json& r) { return std::find(keys.begin(), keys.end(), r.value("key", "")) != keys.end(); });
  return report ? (*report)["key"].get<std::string>() : "<none>";
}

class X11Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manager = HotkeyManager::new_with_blocking();
    ASSERT_TRUE(manager) << manager.error().to_string();
    manager_ = std::move(*manager);
  }
  HotkeyId bind(const std::string& text) {
    auto id = manager_->register_hotkey(*Hotkey::from_str(text));
    EXPECT_TRUE(id) << text << ": " << id.error().to_string();
    return id.value_or(HotkeyId{});
  }
  std::vector<HotkeyEvent> events_until_released() {
    std::vector<HotkeyEvent> events;
    run_until([&] {
      while (auto e = manager_->try_recv()) events.push_back(*e);
      return !events.empty() && events.back().state == HotkeyState::Released;
    });
    return events;
  }

  WindowManager wm_;
  InputTarget target_{{"--terminal"}};
  std::unique_ptr<HotkeyManager> manager_;
};

TEST_F(X11Keys, ARegisteredShortcutIsReportedAndWithheld) {
  const HotkeyId id = bind("Ctrl+Alt+D");
  run_tool({"xdotool", "key", "ctrl+alt+d"});
  EXPECT_EQ(events_until_released(),
            (std::vector<HotkeyEvent>{{id, HotkeyState::Pressed}, {id, HotkeyState::Released}}));
  run_tool({"xdotool", "key", "x"});
  EXPECT_EQ(first_key_of(target_, {"d", "x"}), "x") << "the shortcut's key reached the program";

  ASSERT_TRUE(manager_->unregister(id));
  run_tool({"xdotool", "key", "ctrl+alt+d"});
  EXPECT_EQ(first_key_of(target_, {"d", "x"}), "d");
  EXPECT_FALSE(manager_->try_recv());
}

TEST_F(X11Keys, RightSuperAloneIsTheShortcutAndStillModifiesOtherKeys) {
  const HotkeyId id = bind("CmdRight");
  run_tool({"xdotool", "key", "Super_R"});
  EXPECT_EQ(events_until_released(),
            (std::vector<HotkeyEvent>{{id, HotkeyState::Pressed}, {id, HotkeyState::Released}}));
  run_tool({"xdotool", "keydown", "Super_R", "key", "c", "keyup", "Super_R"});
  EXPECT_EQ(first_key_of(target_, {"c"}), "c");
}

// A paste sends Control, V and their releases in one burst: the server has let go of Control before the
// listener handles V. The shortcut after it must still match, so no Control may stay held in what the
// listener tracks.
TEST_F(X11Keys, AModifierOnlyShortcutStillMatchesAfterASyntheticPaste) {
  const HotkeyId id = bind("CmdRight");
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  for (KeyCode code : {control, v}) XTestFakeKeyEvent(display, code, True, 0);
  for (KeyCode code : {v, control}) XTestFakeKeyEvent(display, code, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
  run_tool({"xdotool", "key", "Super_R"});
  EXPECT_EQ(events_until_released(),
            (std::vector<HotkeyEvent>{{id, HotkeyState::Pressed}, {id, HotkeyState::Released}}));
}

// With the server's key repeat on, a held key repeats (as releases each followed at once by a press where the
// client does not ask for detectable repeat): shortcuts of each kind a person can set, held past the repeat
// delay at the default rate and at a quick one, and with repeat off, are one press and one release.
struct HoldCase {
  const char* name;
  const char* shortcut;
  const char* keys;  // for xdotool
};
class X11Hold : public X11Keys, public ::testing::WithParamInterface<HoldCase> {
 protected:
  void TearDown() override { run_tool({"xset", "r", "rate"}); }
};

TEST_P(X11Hold, IsOnePressAndOneRelease) {
  const HoldCase& c = GetParam();
  const HotkeyId id = bind(c.shortcut);
  const std::vector<std::vector<std::string>> repeats = {
      {"xset", "r", "on"}, {"xset", "r", "rate", "200", "50"}, {"xset", "r", "off"}};
  for (const auto& repeat : repeats) {
    SCOPED_TRACE(repeat.back());
    run_tool(repeat);
    run_tool({"xdotool", "keydown", c.keys});
    run_past(800ms);  // past the repeat delay
    std::vector<HotkeyEvent> held;
    while (auto e = manager_->try_recv()) held.push_back(*e);
    EXPECT_EQ(held, (std::vector<HotkeyEvent>{{id, HotkeyState::Pressed}})) << "while held";
    run_tool({"xdotool", "keyup", c.keys});
    EXPECT_EQ(events_until_released(), (std::vector<HotkeyEvent>{{id, HotkeyState::Released}}));
    run_past(150ms);
    EXPECT_FALSE(manager_->try_recv()) << "an event after the release";
  }
}

INSTANTIATE_TEST_SUITE_P(X11, X11Hold,
                         ::testing::Values(HoldCase{"letter", "Ctrl+Alt+D", "ctrl+alt+d"},
                                           HoldCase{"digit", "Ctrl+Shift+5", "ctrl+shift+5"},
                                           HoldCase{"function_key", "F7", "F7"},
                                           HoldCase{"right_super", "CmdRight", "Super_R"},
                                           HoldCase{"modifiers_only", "Alt+Shift", "alt+shift"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Keys, AShortcutAnotherProgramGrabbedIsRefused) {
  target_.command("grab");
  ASSERT_TRUE(target_.next([](const nlohmann::json& r) { return r.contains("grabbed"); }));
  auto id = manager_->register_hotkey(*Hotkey::from_str("Ctrl+Alt+G"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, ErrorKind::GrabRefused);
}

// The dictation hotkey thread on the X11 manager says why a claimed shortcut stays unbound.
TEST_F(X11Keys, TheHotkeyThreadLogsAClaimedShortcut) {
  target_.command("grab");
  ASSERT_TRUE(target_.next([](const nlohmann::json& r) { return r.contains("grabbed"); }));
  manager_.reset();  // the thread makes its own
  app::testing::StubShell shell;
  core::Runtime runtime{2};
  app::AppHandle app{shell, runtime};
  core::log::CaptureSink log;
  auto triggers = std::make_shared<hotkey::TriggerChannel>();
  ASSERT_TRUE(hotkey::start(app, triggers));
  hotkey::rebind("Ctrl+Alt+G");
  EXPECT_TRUE(
      run_until([&] { return log.contains(core::log::Level::warn, "it may be claimed by another application"); }));
  EXPECT_TRUE(log.contains("Dictation: could not bind 'Ctrl+Alt+G': "));
  hotkey::stop();
  hotkey::join();
}

}  // namespace
}  // namespace dictation::global_keys
