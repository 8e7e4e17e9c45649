// Dictation control: status, dismissing, cancelling, the settings save command and the small commands.
#include "dictation/control.h"

#include <gtest/gtest.h>

#include <mutex>

#include "audio/recording/recording_flag.h"
#include "dictation/commands.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "dictation/session.h"
#include "dictation/settings.h"
#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/recording_native.h"
#include "fakes/temp_home.h"
#include "platform/kv_store/kv_store.h"

namespace dictation {
namespace {

using core::Json;

// Keeps the tray tooltips and the shown and hidden windows.
class ControlShell : public fakes::EventShell {
 public:
  void set_tray_tooltip(const std::string&, const std::string& tooltip) override {
    std::lock_guard lock(mutex_);
    tooltips.push_back(tooltip);
  }
  std::expected<void, std::string> create_window(const platform::shell::WindowOptions& options) override {
    std::lock_guard lock(mutex_);
    windows.push_back(options);
    return {};
  }
  bool has_window(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    for (const auto& window : windows)
      if (window.label == label) return true;
    return false;
  }
  void show_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    shown.push_back(label);
  }
  void hide_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    hidden.push_back(label);
  }
  std::expected<void, std::string> set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    clipboard = text;
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> tooltips, shown, hidden;
  std::vector<platform::shell::WindowOptions> windows;
  std::string clipboard;
};

class Control : public ::testing::Test, protected fakes::CommandApp<ControlShell> {
 protected:
  Control() : root_(fakes::make_temp_home("pvln-dictation-control")) {
    platform::kv_store::reset_cache();
    commands::register_dictation_commands(dispatcher_);
    // No keyboard here: a hotkey thread never starts.
    hotkey::set_backend_factory([]() -> std::expected<std::unique_ptr<global_keys::HotkeyBackend>, global_keys::Error> {
      return std::unexpected(global_keys::Error{global_keys::ErrorKind::AccessibilityNotGranted, ""});
    });
    commands::STATUS.take();
    DICTATION.active.store(false);
    BUSY.store(false);
  }
  ~Control() override {
    hotkey::set_backend_factory(nullptr);
    DICTATION.active.store(false);
    BUSY.store(false);
    audio::recording::IS_RECORDING.store(false);
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(root_);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : shell_.events()) names.push_back(event.name);
    return names;
  }

  static Json record(Json changes = Json::object()) {
    Json value = settings::to_json(settings::DictationSettings{});
    for (const auto& [key, v] : changes.items()) value[key] = v;
    return value;
  }

  bool sent(const Json& request) const {
    for (const auto& call : native_.calls())
      if (call.request == request) return true;
    return false;
  }

  std::filesystem::path root_;
  fakes::RecordingNative native_;
};

TEST_F(Control, StatusIsIdleBeforeAnyAndKeepsOnlyTheLast) {
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}}));
  commands::status(app_, {{"state", "starting"}});
  commands::status(app_, {{"state", "working"}});
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "working"}}));
  EXPECT_EQ(shell_.events("dictation-status").size(), 2u);
  EXPECT_EQ(ok("dictation_is_active"), false);
}

TEST_F(Control, DismissHidesOnlyAResultOrAnError) {
  pill::prepare(app_);
  struct Row {
    Json state;
    bool dismissed;
  };
  for (const Row& row :
       {Row{{{"state", "listening"}}, false}, Row{{{"state", "working"}}, false},
        Row{{{"state", "result"}, {"text", "x"}}, true}, Row{{{"state", "error"}, {"message", ""}}, true}}) {
    commands::status(app_, row.state);
    const std::size_t hidden = shell_.hidden.size();
    EXPECT_EQ(ok("dictation_dismiss"), nullptr);
    EXPECT_EQ(ok("dictation_status"), row.dismissed ? Json({{"state", "idle"}}) : row.state) << row.state.dump();
    EXPECT_EQ(shell_.hidden.size() - hidden, row.dismissed ? 1u : 0u) << row.state.dump();
  }
}

TEST_F(Control, AnErrorShowsTheResultFormWithTheMessage) {
  commands::show_error(app_, "");
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "error"}, {"message", ""}}));
  ASSERT_EQ(shell_.events("dictation-error").size(), 1u);
  EXPECT_EQ(shell_.events("dictation-error")[0].payload, "");
  ASSERT_FALSE(shell_.windows.empty());
  const auto& pill = shell_.windows.front();
  EXPECT_EQ(pill.label, "dictation-pill");
  EXPECT_FALSE(pill.focus);
  EXPECT_FALSE(pill.decorations);
  EXPECT_TRUE(pill.always_on_top);
  EXPECT_TRUE(pill.transparent);
  EXPECT_EQ(shell_.shown, std::vector<std::string>{"dictation-pill"});
}

TEST_F(Control, CancelAdvancesTheGenerationAndReportsIdleThenCancelled) {
  const auto before = GENERATION.load();
  EXPECT_EQ(ok("dictation_cancel"), nullptr);
  EXPECT_EQ(GENERATION.load(), before + 1);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"dictation-status", "dictation-cancelled"}));
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}}));
  EXPECT_EQ(shell_.tooltips, std::vector<std::string>{"parvolen log"});
  // Abandoning a press reports idle too, but no cancel.
  commands::abandon_press(app_);
  EXPECT_EQ(GENERATION.load(), before + 2);
  EXPECT_EQ(shell_.events("dictation-cancelled").size(), 1u);
}

struct Save {
  const char* name;
  Json changes;
  std::string failure;  // empty: saved
};

class SaveSettings : public Control, public ::testing::WithParamInterface<Save> {};

TEST_P(SaveSettings, ValidatesInOrderAndStoresTheRecordAsSent) {
  const Json sent = record(GetParam().changes);
  auto answer = call("dictation_save_settings", {{"settingsInput", sent}});
  if (GetParam().failure.empty()) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, sent);
    EXPECT_EQ(settings::to_json(settings::load(app_)), sent);
  } else {
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), GetParam().failure);
    EXPECT_EQ(settings::load(app_), settings::DictationSettings{});  // nothing stored
  }
}

const std::string kUnsafe = "Choose a shortcut with Command, Control, Option, or a function key";
const std::string kNeedsKey = "Paste last and voice edit need a shortcut with a key, for example Option+Shift+V";
const std::string kOwnKeys = "Each dictation shortcut needs its own keys";

INSTANTIATE_TEST_SUITE_P(
    Table, SaveSettings,
    ::testing::Values(
        Save{"French", {{"language", "fr"}}, "Choose Automatic, English or German"},
        Save{"LanguageBeforeShortcut",
             {{"language", "fr"}, {"shortcut", "Shift+A"}},
             "Choose Automatic, English or German"},
        Save{"UnsafeMain", {{"shortcut", "A"}}, kUnsafe},
        Save{"PasteWithoutKey", {{"pasteLastShortcut", "Alt+Shift"}}, kNeedsKey},
        Save{"PasteShiftOnly", {{"pasteLastShortcut", "Shift+V"}}, kUnsafe},
        Save{"PasteEqualsMain", {{"shortcut", "Cmd+Alt+D"}, {"pasteLastShortcut", "cmd+alt+d"}}, kOwnKeys},
        Save{"EditModifierOnly", {{"editShortcut", "CmdLeft"}}, kNeedsKey},
        Save{"EditEqualsPaste", {{"pasteLastShortcut", "Cmd+Alt+E"}, {"editShortcut", "Cmd+Alt+E"}}, kOwnKeys},
        Save{"OtherOrderIsAnotherText", {{"pasteLastShortcut", "Alt+Shift+V"}, {"editShortcut", "Shift+Alt+V"}}, ""},
        Save{"BothExtrasEmpty", {{"pasteLastShortcut", ""}, {"editShortcut", ""}}, ""},
        Save{"BlanksKept", {{"shortcut", "  Cmd+Alt+D  "}, {"pasteLastShortcut", " Alt+Shift+V "}}, ""},
        Save{"German", {{"language", "de"}, {"mode", "toggle"}, {"engine", "apple"}}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Control, SavingWhileADictationListensOrFinishesIsRefused) {
  for (auto* flag : {&DICTATION.active, &BUSY}) {
    flag->store(true);
    EXPECT_EQ(failure("dictation_save_settings", {{"settingsInput", record()}}),
              "Finish dictating before changing preferences");
    flag->store(false);
  }
  ASSERT_TRUE(commands::SERIAL.try_acquire());
  EXPECT_EQ(failure("dictation_save_settings", {{"settingsInput", record()}}),
            "Finish dictating before changing preferences");
  commands::SERIAL.release();
  EXPECT_FALSE(std::filesystem::exists(platform::kv_store::open(settings::kStoreFile).value()->path()));
}

TEST_F(Control, SavingItEnabledWithoutAKeyboardAsksForPermission) {
  ok("dictation_save_settings", {{"settingsInput", record({{"enabled", true}})}});
  EXPECT_EQ(shell_.events("dictation-needs-permission").size(), 1u);
  ok("dictation_save_settings", {{"settingsInput", record({{"enabled", false}})}});
  EXPECT_EQ(shell_.events("dictation-cancelled").size(), 1u);  // switching off cancels
}

TEST_F(Control, AnUnreadableRecordIsTheArgumentFailure) {
  EXPECT_NE(failure("dictation_save_settings", {{"settingsInput", record({{"mode", "push"}})}}).find("push"),
            std::string::npos);
}

TEST_F(Control, CapabilitiesWithoutTheNativeModuleStillAnswer) {
  native_.answer = [](const Json&) -> native::Result { return std::unexpected("no module"); };
  const Json answer = ok("dictation_capabilities");
  EXPECT_EQ(answer["appleSpeech"], false);
  EXPECT_EQ(answer["clipboardRestore"], true);
  EXPECT_EQ(answer["correctionWatcher"], true);
  EXPECT_EQ(answer["safePaste"], true);
  native_.answer = [](const Json&) -> native::Result { return Json{{"available", true}}; };
  EXPECT_EQ(ok("dictation_capabilities")["appleSpeech"], true);
  const Json asked = native_.calls().front().request;
  EXPECT_EQ(asked["op"], "appleAvailable");
  EXPECT_EQ(asked["language"], ok("dictation_capabilities")["language"]);
}

TEST_F(Control, SmallCommandsForwardToTheirCallees) {
  EXPECT_EQ(ok("dictation_copy", {{"text", "copied text"}}), nullptr);
  EXPECT_EQ(shell_.clipboard, "copied text");
  EXPECT_EQ(ok("dictation_speech_settings"), nullptr);
  EXPECT_TRUE(sent({{"op", "speechSettings"}}));
  native_.answer = [](const Json&) -> native::Result { return std::unexpected("bridge gone"); };
  EXPECT_EQ(failure("dictation_speech_settings"), "bridge gone");
  EXPECT_TRUE(ok("dictation_has_permission").is_boolean());
  EXPECT_EQ(ok("dictation_request_permission"), nullptr);
  EXPECT_EQ(failure("dictation_suspend_shortcut"), "Dictation hotkey backend is not running");
}

TEST_F(Control, ToggleDoesNothingWhileDisabledOrFinishing) {
  EXPECT_EQ(ok("dictation_toggle"), nullptr);  // disabled by default
  BUSY.store(true);
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_TRUE(native_.calls().empty());
}

TEST_F(Control, ToggleDuringAMeetingRecordingShowsWhyAndOpensNothing) {
  ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true}, {"engine", "apple"}})).value()));
  audio::recording::IS_RECORDING.store(true);
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  EXPECT_EQ(ok("dictation_status"),
            Json({{"state", "error"}, {"message", "a meeting recording is in progress; dictation is unavailable"}}));
  EXPECT_FALSE(DICTATION.active.load());
}

TEST(WavBytes, SixteenBitMonoAtSixteenKilohertz) {
  const auto bytes = session::wav_bytes({1.5F, -1.5F, 0.5F, std::nanf("")});
  ASSERT_EQ(bytes.size(), 44u + 2 * 4);
  auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8)); };
  EXPECT_EQ(sample(0), 32767);
  EXPECT_EQ(sample(1), -32767);
  EXPECT_EQ(sample(2), 16383);
  EXPECT_EQ(sample(3), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(bytes[24] | (bytes[25] << 8) | (bytes[26] << 16), 16000);
}

}  // namespace
}  // namespace dictation
