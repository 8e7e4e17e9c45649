// Dictation control: status, dismissing, cancelling, the settings save command and the small commands.
#include "dictation/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/language.h"
#include "dictation/control_fixture.h"
#include "dictation/controller.h"
#include "dictation/fake_hotkeys.h"
#include "dictation/history.h"
#include "parakeet_engine/shared_engine.h"
#include "platform/launcher/recording_launcher.h"

namespace dictation {
namespace {

using core::Json;
using testing_control::Control;
using testing_control::ControlShell;
using testing_control::logged;
using testing_control::TimeLimit;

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

struct PlaceCase {
  std::string_view name;
  platform::shell::Monitor monitor;
  int width, height;
  pill::Point at;
};
class PillPlacement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PillPlacement, CentresOn96PointsAboveTheMonitorsBottom) {
  EXPECT_EQ(pill::placement(GetParam().monitor, GetParam().width, GetParam().height), GetParam().at);
}
INSTANTIATE_TEST_SUITE_P(
    Dictation, PillPlacement,
    ::testing::Values(PlaceCase{"live", {0, 0, 1440, 900, 1}, 520, 190, {460, 614}},
                      PlaceCase{"result", {0, 0, 1440, 900, 1}, 360, 260, {540, 544}},
                      // Physical pixels become logical points before anything is placed.
                      PlaceCase{"second_monitor_at_twice_the_scale", {2880, 0, 2880, 1800, 2}, 520, 190, {1900, 614}},
                      PlaceCase{"monitor_below_the_first", {0, 900, 1280, 800, 1}, 520, 190, {380, 1414}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Control, EachFormIsPlacedOnItsMonitorAndOnlyTheResultTakesClicks) {
  shell_.monitor = platform::shell::Monitor{0, 0, 1440, 900, 1};
  pill::show(app_);
  EXPECT_EQ(shell_.sizes, (std::vector<pill::Point>{{520, 190}}));
  EXPECT_EQ(shell_.positions, (std::vector<pill::Point>{{460, 614}}));
  EXPECT_EQ(shell_.ignoring, true);
  pill::show_result(app_);
  EXPECT_EQ(shell_.sizes.back(), (pill::Point{360, 260}));
  EXPECT_EQ(shell_.positions.back(), (pill::Point{540, 544}));
  EXPECT_EQ(shell_.ignoring, false);
  EXPECT_EQ(shell_.shown.size(), 2u);

  // A partial text after the pill was hidden restores the live form without showing it.
  pill::hide(app_);
  pill::show_live(app_);
  EXPECT_EQ(shell_.sizes.back(), (pill::Point{520, 190}));
  EXPECT_EQ(shell_.positions.back(), (pill::Point{460, 614}));
  EXPECT_EQ(shell_.shown.size(), 2u);
  EXPECT_EQ(shell_.ignoring, false);

  // Without a known monitor the pill keeps its place.
  shell_.monitor.reset();
  pill::show(app_);
  EXPECT_EQ(shell_.positions.size(), 4u);
  EXPECT_EQ(shell_.sizes.back(), (pill::Point{520, 190}));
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

TEST_F(TimeLimit, ASessionLeftListeningIsFinishedAfterThirtyMinutes) {
  use_manual_clock();
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  advance(std::chrono::seconds(1799));
  EXPECT_EQ(ok("dictation_status")["state"], "listening");
  EXPECT_TRUE(shell_.events("dictation-result").empty());
  manual().advance(std::chrono::seconds(1));
  ASSERT_TRUE(pump_until([&] { return !shell_.events("dictation-result").empty(); }));
  const Json result = shell_.payloads("dictation-result").front();
  EXPECT_EQ(result["text"], "dictated");
  EXPECT_EQ(result["state"], "idle");
  EXPECT_FALSE(DICTATION.active.load());
}

TEST_F(TimeLimit, ACancelledOrReplacedSessionIsLeftAlone) {
  use_manual_clock();
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  EXPECT_EQ(ok("dictation_cancel"), nullptr);
  // The second session began 20 minutes after the first: 30 minutes after the first it still listens.
  manual().advance(std::chrono::minutes(20));
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  advance(std::chrono::minutes(10));
  EXPECT_EQ(ok("dictation_status")["state"], "listening");
  EXPECT_TRUE(shell_.events("dictation-result").empty());
}

// What the recogniser heard, as the controller delivers it: cleaned up, with spoken commands and the
// saved replacements applied; a text that clean-up empties ends idle with nothing stored or pasted.
TEST_F(TimeLimit, TheHeardTextPassesThePipelineBeforeDelivery) {
  struct Row {
    const char* heard;
    std::string delivered;  // empty: nothing delivered
  };
  ok("dictation_save_replacement", {{"heard", "jon"}, {"corrected", "John"}});
  // English set: fillers alone give no words to tell the language by.
  ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                               {"engine", "apple"},
                                                               {"language", "en"},
                                                               {"shortcut", "Ctrl+Alt+D"},
                                                               {"sound", false},
                                                               {"learnCorrections", false}}))
                                       .value()));
  for (const Row& row : {Row{"um, call jon comma please", "Call John, please"}, Row{"um uh", ""}}) {
    SCOPED_TRACE(row.heard);
    shell_.clear();
    const std::string heard = row.heard;
    hears(heard);
    const auto entries = ok("dictation_history")["entries"].size();
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(ok("dictation_status")["state"], "listening");
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    if (row.delivered.empty()) {
      EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}}));
      EXPECT_TRUE(shell_.events("dictation-result").empty());
      EXPECT_EQ(ok("dictation_history")["entries"].size(), entries);
    } else {
      ASSERT_EQ(shell_.events("dictation-result").size(), 1u);
      EXPECT_EQ(shell_.payloads("dictation-result")[0]["text"], row.delivered);
      EXPECT_EQ(ok("dictation_history")["entries"][0]["text"], row.delivered);
      EXPECT_EQ(ok("dictation_history")["entries"][0]["rawText"], heard);
    }
  }
}

// What a person dictates never reaches the log, at any level: the heard text, the saved replacements applied
// to it, the delivered text and the history, in several scripts.
TEST_F(TimeLimit, NoWordOfADictationReachesTheLog) {
  const std::vector<std::string> said = {"Quokkafjord", "\u30af\u30aa\u30c3\u30ab\u6e7e",
                                         "\u041a\u0432\u043e\u043a\u043a\u0430\u0444\u044c\u043e\u0440\u0434",
                                         "Quokkaf\u00f6rde", "\U0001F998"};
  core::log::set_max_level(core::log::Level::trace);
  core::log::CaptureSink log;
  ok("dictation_save_replacement", {{"heard", "quokka fjord"}, {"corrected", said[0]}});
  const std::vector<std::string> dictations = {"um, send the quokka fjord numbers comma please",
                                               said[1] + " " + said[2] + " new line " + said[3] + " " + said[4]};
  for (const std::string& heard : dictations) {
    SCOPED_TRACE(heard);
    shell_.clear();
    hears(heard);
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(ok("dictation_status")["state"], "listening");
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(shell_.events("dictation-result").size(), 1u);
  }
  EXPECT_NE(ok("dictation_history")["entries"][1]["text"].get<std::string>().find(said[0]), std::string::npos);
  core::log::set_max_level(core::log::Level::info);
  EXPECT_FALSE(log.records().empty());
  for (const auto& record : log.records())
    for (const auto& word : said)
      EXPECT_EQ(record.message.find(word), std::string::npos) << record.target << ": " << record.message;
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("quokka"), std::string::npos) << record.message;
}

// "medium" asks the local model only for four words or more; without a database it keeps the light clean-up
// and says why in the result's notice, and the text is still pasted.
TEST_F(TimeLimit, MediumCleanupPolishesOnlyFourWordsOrMoreAndSaysWhyItKeptTheText) {
  struct Row {
    const char* heard;
    bool told;
  };
  ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                               {"engine", "apple"},
                                                               {"language", "en"},
                                                               {"shortcut", "Ctrl+Alt+D"},
                                                               {"sound", false},
                                                               {"learnCorrections", false},
                                                               {"cleanup", "medium"}}))
                                       .value()));
  for (const Row& row : {Row{"see you on friday", true}, Row{"see you friday", false}}) {
    SCOPED_TRACE(row.heard);
    shell_.clear();
    const std::string heard = row.heard;
    hears(heard);
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(ok("dictation_status")["state"], "listening");
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(shell_.events("dictation-result").size(), 1u);
    const Json result = shell_.payloads("dictation-result")[0];
    EXPECT_EQ(result["text"], heard);
    EXPECT_EQ(result["delivery"], "pasted");
    if (row.told)
      EXPECT_TRUE(result["notice"].get<std::string>().starts_with("Light cleanup used.")) << result.dump();
    else
      EXPECT_TRUE(result["notice"].is_null()) << result.dump();
  }
}

// Held between dictations while the user asked for it: a dictation takes the held microphone over instead
// of opening one; the next look holds a new one; a meeting recording or the setting turned off lets it go.
TEST_F(TimeLimit, TheStandbyMicrophoneIsHeldWhileAskedAndTakenOverByADictation) {
  // At the microphone's own pace and without end, so that nothing has to be reopened.
  platform::audio_io::set_default_host(
      platform::audio_io::VirtualHost::make({{.name = "Mic", .file = root_ / "mic.wav", .loop = true}}, "Mic"));
  core::log::CaptureSink log;
  const Json keep = record({{"enabled", true},
                            {"engine", "apple"},
                            {"shortcut", "Ctrl+Alt+D"},
                            {"sound", false},
                            {"learnCorrections", false},
                            {"keepMicReady", true}});
  ok("dictation_save_settings", {{"settingsInput", keep}});
  const std::string_view holding = "Dictation: holding the microphone ready";
  const std::string_view opened = "Dictation input: 'Mic'";
  commands::standby_tick();
  commands::standby_tick();
  EXPECT_EQ(logged(log, holding), 1u);

  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening") << ok("dictation_status").dump();
  commands::standby_tick();                    // nothing while a dictation listens
  EXPECT_EQ(ok("dictation_toggle"), nullptr);  // so short that it ends without speech; only the microphone counts
  EXPECT_FALSE(DICTATION.active.load());
  EXPECT_EQ(logged(log, opened), 1u) << "the dictation opened a microphone of its own";
  commands::standby_tick();
  EXPECT_EQ(logged(log, holding), 2u);

  audio::recording::IS_RECORDING.store(true);
  commands::standby_tick();
  audio::recording::IS_RECORDING.store(false);
  commands::standby_tick();
  EXPECT_EQ(logged(log, holding), 3u) << "released during the recording, held again after it";

  Json off = keep;
  off["keepMicReady"] = false;
  ok("dictation_save_settings", {{"settingsInput", off}});
  commands::standby_tick();
  commands::standby_tick();
  EXPECT_EQ(logged(log, holding), 3u);
}

// The microphone is held only while dictation itself is on.
TEST_F(TimeLimit, AMicrophoneKeptReadyForDictationSwitchedOffIsNotHeld) {
  core::log::CaptureSink log;
  ok("dictation_save_settings",
     {{"settingsInput", record({{"enabled", false}, {"engine", "apple"}, {"keepMicReady", true}})}});
  commands::standby_tick();
  commands::standby_tick();
  EXPECT_EQ(logged(log, "Dictation: holding the microphone ready"), 0u);
  EXPECT_EQ(logged(log, "Dictation input: "), 0u);
}

// Three seconds after settings are applied the installed model is warmed up, for the automatic engine only.
TEST_F(TimeLimit, OnlyTheAutomaticEngineWarmsAModelUp) {
  use_manual_clock();
  core::log::CaptureSink log;
  const std::string_view warmed = "Dictation: no speech model installed to warm up";
  for (const char* engine : {"apple", "automatic"})
    ok("dictation_save_settings", {{"settingsInput", record({{"enabled", true}, {"engine", engine}})}});
  // Once the warm-up waits for its three seconds (an apple one would wait beside it).
  ASSERT_TRUE(core::wait_for_sleepers(manual(), 1));
  manual().advance(std::chrono::seconds(3));
  EXPECT_TRUE(testing_hotkeys::eventually([&] { return logged(log, warmed) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(logged(log, warmed), 1u) << "the apple engine warmed up too";
  parakeet_engine::reset_for_tests();
}

// The standby watcher's own ticks, once a second on the clock the test moves: the first tick of a meeting
// recording lets the held microphone go, the first one after it holds it again.
TEST_F(TimeLimit, TheWatcherLetsTheMicrophoneGoOnTheTickAfterARecordingStarts) {
  platform::audio_io::set_default_host(
      platform::audio_io::VirtualHost::make({{.name = "Mic", .file = root_ / "mic.wav", .loop = true}}, "Mic"));
  use_manual_clock();
  core::log::CaptureSink log;
  ASSERT_TRUE(settings::save(
      app_, settings::from_json(
                record({{"enabled", true}, {"engine", "apple"}, {"shortcut", "Ctrl+Alt+D"}, {"keepMicReady", true}}))
                .value()));
  commands::register_controls(app_);
  const auto tick = [&](std::string_view part, std::size_t times) {
    EXPECT_TRUE(core::wait_for_sleepers(manual(), 1));
    manual().advance(std::chrono::seconds(1));
    return testing_hotkeys::eventually([&] { return logged(log, part) == times; });
  };
  const std::string_view holding = "Dictation: holding the microphone ready";
  const std::string_view letting_go = "Dictation: letting the held microphone go";
  ASSERT_TRUE(tick(holding, 1));
  audio::recording::IS_RECORDING.store(true);
  ASSERT_TRUE(tick(letting_go, 1));
  audio::recording::IS_RECORDING.store(false);
  ASSERT_TRUE(tick(holding, 2));
  EXPECT_EQ(logged(log, letting_go), 1u);

  // Ticks that change nothing write nothing: not the preferences they read, not the microphone they keep.
  const std::string_view loaded = "Loaded recording preferences";
  const std::size_t loads = logged(log, loaded);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(core::wait_for_sleepers(manual(), 1));
    manual().advance(std::chrono::seconds(1));
  }
  audio::recording::IS_RECORDING.store(true);
  ASSERT_TRUE(tick(letting_go, 2));
  audio::recording::IS_RECORDING.store(false);
  EXPECT_EQ(logged(log, loaded), loads);
  EXPECT_EQ(logged(log, holding), 2u);
}

// Launched with dictation off, nothing has run: nothing is cancelled. Switching it off later still cancels.
TEST_F(Control, LaunchingWithDictationOffSendsNoCancel) {
  commands::register_controls(app_);
  EXPECT_TRUE(shell_.events("dictation-cancelled").empty());
  ok("dictation_save_settings", {{"settingsInput", record({{"enabled", false}})}});
  EXPECT_EQ(shell_.events("dictation-cancelled").size(), 1u);
}

// The shortcut's presses and releases, as the hotkey thread hands them to the dispatcher, in both modes.
class Dispatch : public TimeLimit {
 protected:
  void SetUp() override {
    TimeLimit::SetUp();
    hotkey::set_backend_factory(
        [shared = keys_]() -> std::expected<std::unique_ptr<global_keys::HotkeyBackend>, global_keys::Error> {
          return std::make_unique<testing_hotkeys::FakeBackend>(shared);
        });
  }
  void TearDown() override {
    hotkey::stop();
    hotkey::join();
    TimeLimit::TearDown();
  }
  void press(global_keys::HotkeyState state) { keys_->push("Ctrl+Alt+D", state); }
  // Dictation on the desktop recogniser with Ctrl+Alt+D and the edit shortcut Ctrl+Alt+E, in `mode`.
  void save_with_edit_shortcut(const char* mode) {
    ok("dictation_save_settings", {{"settingsInput", record({{"enabled", true},
                                                             {"engine", "apple"},
                                                             {"shortcut", "Ctrl+Alt+D"},
                                                             {"editShortcut", "Ctrl+Alt+E"},
                                                             {"sound", false},
                                                             {"learnCorrections", false},
                                                             {"mode", mode}})}});
  }
  bool state_becomes(const std::string& state) {
    return testing_hotkeys::eventually([&] { return ok("dictation_status")["state"] == state; });
  }
  std::shared_ptr<testing_hotkeys::FakeBackend::Shared> keys_ =
      std::make_shared<testing_hotkeys::FakeBackend::Shared>();
};

TEST_F(Dispatch, HoldStartsOnPressAndFinishesOnReleaseToggleOnEachPress) {
  using global_keys::HotkeyState;
  for (const char* mode : {"hold", "toggle"}) {
    SCOPED_TRACE(mode);
    shell_.clear();
    const Json chosen = record({{"enabled", true},
                                {"engine", "apple"},
                                {"shortcut", "Ctrl+Alt+D"},
                                {"sound", false},
                                {"learnCorrections", false},
                                {"mode", mode}});
    // Saved twice: still one hotkey thread and one dispatcher, so one press starts one dictation.
    core::log::CaptureSink log;
    ok("dictation_save_settings", {{"settingsInput", chosen}});
    ok("dictation_save_settings", {{"settingsInput", chosen}});
    ASSERT_TRUE(testing_hotkeys::eventually([&] { return logged(log, "Dictation hotkey bound: Ctrl+Alt+D") == 2; }));
    press(HotkeyState::Pressed);
    ASSERT_TRUE(state_becomes("listening"));
    EXPECT_EQ(ok("dictation_status")["mode"], mode);
    press(HotkeyState::Released);
    if (std::string(mode) == "toggle") {
      // The release of a toggle press is no finish; the next press is.
      EXPECT_TRUE(testing_hotkeys::eventually([&] { return keys_->queue_empty(); }));
      EXPECT_EQ(ok("dictation_status")["state"], "listening");
      press(HotkeyState::Pressed);
      press(HotkeyState::Released);
    }
    ASSERT_TRUE(testing_hotkeys::eventually([&] { return !shell_.events("dictation-result").empty(); }))
        << ok("dictation_status").dump();
    EXPECT_EQ(shell_.events("dictation-started").size(), 1u);
    EXPECT_EQ(shell_.payloads("dictation-result")[0]["text"], "dictated");
    EXPECT_FALSE(DICTATION.active.load());
  }
}

// The extra shortcuts are bound only with a key and a modifier other than Shift, whatever was stored.
TEST_F(Dispatch, OnlyExtraShortcutsWithAKeyAndARealModifierAreBound) {
  struct Row {
    const char* paste;
    const char* edit;
    std::vector<const char*> bound;  // besides the main shortcut
  };
  for (const Row& row : {Row{"Alt+Shift+V", "", {"Alt+Shift+V"}}, Row{"Alt+Shift", "Ctrl+Alt+E", {"Ctrl+Alt+E"}},
                         Row{"Shift+V", "CmdLeft", {}}, Row{" Cmd+Alt+V ", "F6", {"Cmd+Alt+V", "F6"}}}) {
    SCOPED_TRACE(std::string(row.paste) + " / " + row.edit);
    ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                                 {"engine", "apple"},
                                                                 {"shortcut", "Ctrl+Alt+D"},
                                                                 {"pasteLastShortcut", row.paste},
                                                                 {"editShortcut", row.edit}}))
                                         .value()));
    EXPECT_EQ(ok("dictation_resume_shortcut"), nullptr);
    // The hotkey thread rebinds on its own time: until exactly these are bound.
    EXPECT_TRUE(testing_hotkeys::eventually([&] {
      return keys_->bound() == 1 + row.bound.size() && keys_->id_of("Ctrl+Alt+D") &&
             std::all_of(row.bound.begin(), row.bound.end(), [&](const char* s) { return keys_->id_of(s); });
    })) << keys_->bound();
  }
}

// In hold mode the main shortcut, pressed and let go during a voice edit, does nothing; the edit
// shortcut's release finishes the edit.
TEST_F(Dispatch, InHoldModeOnlyTheEditReleaseFinishesAnEdit) {
  native_.answer = [answer = native_.answer](const Json& request) -> native::Result {
    if (request.value("op", "") == "selection") return Json{{"text", "some text"}};
    return answer(request);
  };
  save_with_edit_shortcut("hold");
  ASSERT_TRUE(testing_hotkeys::eventually([&] { return keys_->bound() == 3; }));
  keys_->push("Ctrl+Alt+E", global_keys::HotkeyState::Pressed);
  ASSERT_TRUE(state_becomes("listening"));
  EXPECT_EQ(ok("dictation_status")["editing"], true);
  press(global_keys::HotkeyState::Pressed);
  press(global_keys::HotkeyState::Released);
  const int passes = keys_->passes;
  ASSERT_TRUE(testing_hotkeys::eventually([&] { return keys_->queue_empty() && keys_->passes > passes + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what the dispatcher would have started by now
  EXPECT_EQ(ok("dictation_status")["state"], "listening");
  EXPECT_TRUE(DICTATION.active.load());
  keys_->push("Ctrl+Alt+E", global_keys::HotkeyState::Released);
  ASSERT_TRUE(state_becomes("error"));  // no model configured for the rewrite
  EXPECT_FALSE(DICTATION.active.load());
  EXPECT_TRUE(shell_.events("dictation-result").empty());
}

// A press queued behind a start that a cancel then overtook carries the old generation and is dropped.
// Taken, it would start a second dictation (toggle mode); the edit press queued after the cancel shows
// which of the two the dispatcher ran next.
TEST_F(Dispatch, APressQueuedBeforeACancelIsDropped) {
  save_with_edit_shortcut("toggle");
  ASSERT_TRUE(testing_hotkeys::eventually([&] { return keys_->bound() == 3; }));  // main, edit, paste-last
  // Shared with the answer, which later requests (the cancel's own) still reach after the case.
  struct Seen {
    std::mutex held, mutex;
    std::vector<std::string> ops;
  };
  auto seen = std::make_shared<Seen>();
  std::unique_lock holding(seen->held);
  native_.answer = [seen, answer = native_.answer](const Json& request) {
    const std::string op = request.value("op", "");
    {
      std::lock_guard lock(seen->mutex);
      seen->ops.push_back(op);
    }
    if (op == "target") std::lock_guard wait(seen->held);  // a start waits here while the test holds it
    return answer(request);
  };
  const auto sent = [&](const std::string& op) {
    std::lock_guard lock(seen->mutex);
    return std::count(seen->ops.begin(), seen->ops.end(), op);
  };
  press(global_keys::HotkeyState::Pressed);
  ASSERT_TRUE(testing_hotkeys::eventually([&] { return sent("target") == 1; }));
  press(global_keys::HotkeyState::Pressed);
  const int passes = keys_->passes;
  ASSERT_TRUE(testing_hotkeys::eventually([&] { return keys_->queue_empty() && keys_->passes > passes + 1; }));
  commands::cancel_session(app_);
  keys_->push("Ctrl+Alt+E", global_keys::HotkeyState::Pressed);
  holding.unlock();
  ASSERT_TRUE(testing_hotkeys::eventually(
      [&] { return sent("selection") > 0 || !shell_.events("dictation-started").empty(); }));
  EXPECT_EQ(sent("target"), 2);
  EXPECT_TRUE(shell_.events("dictation-started").empty());
  EXPECT_FALSE(DICTATION.active.load());
}

// A recording too short or without any sound is dropped as no speech, and the log says which it was.
TEST_F(TimeLimit, ADiscardedRecordingSaysWhy) {
  struct Row {
    const char* name;
    std::vector<float> microphone;  // at 16 kHz, delivered at once
    std::string logged;
  };
  for (const Row& row : {Row{"Silent", std::vector<float>(48'000, 0.0F), "Dictation discarded: 3."},
                         Row{"Short", std::vector<float>(8'000, 0.1F), "Dictation discarded: 0.25 s of 0.50 s"}}) {
    SCOPED_TRACE(row.name);
    speak(row.microphone, row.name);
    core::log::CaptureSink log;
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(ok("dictation_status")["state"], "listening");
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    EXPECT_EQ(ok("dictation_status")["message"], "No speech heard. Try again a little closer to your microphone.");
    std::string lines;
    for (const auto& record : log.records())
      if (record.message.starts_with("Dictation discarded")) lines += record.message + "\n";
    EXPECT_TRUE(lines.starts_with(row.logged)) << lines;
    EXPECT_EQ(lines.find("is under the 0.4 s floor") != std::string::npos, std::string(row.name) == "Short") << lines;
  }
}

// A warm-up still waiting for its 3 s when its application goes away never runs: the application's home
// is left as it was.
TEST(WarmUp, OneStillWaitingEndsWithItsApplication) {
  namespace fs = std::filesystem;
  const fs::path home = fakes::make_temp_home("pvln-dictation-warm-up");
  platform::kv_store::reset_cache();
  hotkey::set_backend_factory([]() -> std::expected<std::unique_ptr<global_keys::HotkeyBackend>, global_keys::Error> {
    return std::unexpected(global_keys::Error{global_keys::ErrorKind::AccessibilityNotGranted, ""});
  });
  const auto listing = [&] {
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(home)) paths.insert(entry.path());
    return paths;
  };
  std::set<fs::path> before;
  {
    struct App : fakes::CommandApp<ControlShell> {
      App() { commands::register_dictation_commands(dispatcher_); }
      using CommandApp::ok;
    } app;
    Json enabled = settings::to_json(settings::DictationSettings{});
    enabled["enabled"] = true;
    ASSERT_EQ(enabled["engine"], "automatic");
    app.ok("dictation_save_settings", {{"settingsInput", enabled}});
    before = listing();
  }
  EXPECT_EQ(listing(), before);
  hotkey::set_backend_factory(nullptr);
  parakeet_engine::reset_for_tests();
  platform::kv_store::reset_cache();
  fakes::remove_temp_home(home);
}

// The start and stop cues: the desktop sound theme's counterparts of "Tink" and "Pop", played and not
// waited for.
TEST_F(Control, TheCuesPlayTheSoundThemesSounds) {
  auto launcher = std::make_shared<platform::launcher::RecordingLauncher>();
  app_.states().manage<platform::launcher::Launcher>(launcher);
  commands::play_cue(app_, true);
  commands::play_cue(app_, false);
  const std::string folder = "/usr/share/sounds/freedesktop/stereo/";
  ASSERT_EQ(launcher->launches().size(), 2u);
  EXPECT_EQ(launcher->launches()[0].argv, (std::vector<std::string>{"paplay", folder + "message-new-instant.oga"}));
  EXPECT_EQ(launcher->launches()[1].argv, (std::vector<std::string>{"paplay", folder + "complete.oga"}));
  launcher->fail_next("paplay is missing");
  commands::play_cue(app_, true);  // a player that cannot start says nothing
  EXPECT_TRUE(shell_.events().empty());
}

// A modifier-only shortcut waits 200 ms after its press before listening; a chord found meanwhile abandons
// the press: no listening, no start event, idle again.
TEST_F(TimeLimit, AChordFoundDuringTheFirst200MillisecondsAbandonsThePress) {
  ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                               {"engine", "apple"},
                                                               {"shortcut", "CmdRight"},
                                                               {"sound", false},
                                                               {"learnCorrections", false}}))
                                       .value()));
  use_manual_clock();
  std::thread pressing([&] { commands::run(app_, false); });
  ASSERT_TRUE(core::wait_for_sleepers(manual(), 1));
  commands::abandon_press(app_);
  manual().advance(std::chrono::milliseconds(200));
  pressing.join();
  std::vector<std::string> states;
  for (const auto& status : shell_.payloads("dictation-status")) states.push_back(status["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"starting", "idle"}));
  EXPECT_TRUE(shell_.events("dictation-started").empty());
  EXPECT_FALSE(DICTATION.active.load());
}

// A notice from finishing (here: the microphone went silent) keeps the text from being pasted, even with
// automatic insertion on; the notice reaches the result.
TEST_F(TimeLimit, ANoticeKeepsTheTextFromBeingPasted) {
  std::vector<float> speech(16'000, 0.1F);
  speech.resize(speech.size() + 3 * 16'000, 0.0F);
  speak(speech);
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(shell_.events("dictation-result").size(), 1u);
  const Json result = shell_.payloads("dictation-result")[0];
  EXPECT_TRUE(result["notice"].get<std::string>().starts_with("The microphone went completely silent")) << result;
  Json deliver;
  for (const auto& call : native_.calls())
    if (call.request.value("op", "") == "deliver") deliver = call.request;
  EXPECT_EQ(deliver["insert"], false) << deliver;
}

// After a pasted dictation with corrections learned, the watch asks 1,200 times, 100 ms apart, and then
// ends with one "watchFinish" whose correction is saved.
TEST_F(TimeLimit, AWatchThatNeverEndsAsksTwelveHundredTimesThenFinishes) {
  ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                               {"engine", "apple"},
                                                               {"shortcut", "Ctrl+Alt+D"},
                                                               {"sound", false},
                                                               {"learnCorrections", true}}))
                                       .value()));
  native_.answer = [answer = native_.answer](const Json& request) -> native::Result {
    if (request.value("op", "") == "watchFinish") return Json{{"before", "call jon"}, {"after", "call John"}};
    return answer(request);
  };
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["delivery"], "pasted");
  use_manual_clock();  // from here the watch's waits
  const auto count = [&](const std::string& op) {
    std::size_t n = 0;
    for (const auto& call : native_.calls()) n += call.request.value("op", "") == op;
    return n;
  };
  const std::size_t finishes = count("watchFinish");  // the one sent at the press
  ASSERT_TRUE(pump_until([&] { return count("watchFinish") > finishes; }, std::chrono::seconds(120)));
  EXPECT_EQ(count("watch"), 1200u);
  EXPECT_EQ(shell_.payloads("dictation-learned"), std::vector<Json>{Json(1)});
}

// The watch after a pasted dictation: each correction it reports is learned and announced, "done" ends it,
// switching learning off ends it with "watchStop", and with learning off no watch starts at all.
TEST_F(TimeLimit, TheWatchLearnsReportedCorrectionsUntilItEnds) {
  struct Row {
    const char* name;
    bool learn;
    bool switch_off;  // learning switched off while the first "watch" is answered
    std::size_t watches;
    const char* ending;  // the request that ends the watch, "" none
    std::vector<Json> learned;
  };
  for (const Row& row : {Row{"LearnsAndEndsWhenDone", true, false, 2, "", {Json(2)}},
                         Row{"SwitchedOffEndsWithWatchStop", true, true, 1, "watchStop", {}},
                         Row{"OffStartsNoWatch", false, false, 0, "", {}}}) {
    SCOPED_TRACE(row.name);
    shell_.clear();
    const Json chosen = record({{"enabled", true},
                                {"engine", "apple"},
                                {"shortcut", "Ctrl+Alt+D"},
                                {"sound", false},
                                {"learnCorrections", row.learn}});
    ASSERT_TRUE(settings::save(app_, settings::from_json(chosen).value()));
    std::atomic<int> watches{0};
    native_.answer = [&, answer = native_.answer](const Json& request) -> native::Result {
      if (request.value("op", "") != "watch") return answer(request);
      const int n = ++watches;
      if (n == 1 && row.switch_off) {
        Json off = chosen;
        off["learnCorrections"] = false;
        EXPECT_TRUE(settings::save(app_, settings::from_json(off).value()));
      }
      if (n == 1 && !row.switch_off)
        return Json{{"before", "call jon and mira now"}, {"after", "call John and Myra now"}};
      if (n == 2) return Json{{"done", true}};
      return Json::object();
    };
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(ok("dictation_status")["state"], "listening");
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(ok("dictation_status")["delivery"], "pasted");
    const std::size_t pasted_at = native_.calls().size();
    const auto ops_since = [&] {
      std::vector<std::string> ops;
      const auto calls = native_.calls();
      for (std::size_t i = pasted_at; i < calls.size(); ++i) ops.push_back(calls[i].request.value("op", ""));
      return ops;
    };
    std::vector<std::string> expected(row.watches, "watch");
    if (*row.ending) expected.push_back(row.ending);
    // The watch looks every 100 ms: once it has ended, a few more looks' time shows it asks nothing more.
    EXPECT_TRUE(testing_hotkeys::eventually([&] { return ops_since() == expected; })) << ops_since().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(ops_since(), expected);
    EXPECT_EQ(shell_.payloads("dictation-learned"), row.learned);
    if (!row.learn) {
      // Nor does the next press close a watch.
      EXPECT_EQ(ok("dictation_toggle"), nullptr);
      ASSERT_EQ(ok("dictation_status")["state"], "listening");
      const auto ops = ops_since();
      EXPECT_EQ(std::count(ops.begin(), ops.end(), "watchFinish"), 0);
      commands::cancel_session(app_);
    }
  }
  EXPECT_EQ(history::replacements(app_).size(), 2u);
}

// Escape while the finish waits for the recogniser: idle at once, and the late transcript is dropped without
// a result or an error; the finish still lets go of its busy flag.
TEST_F(TimeLimit, ACancelDuringTheFinishDropsItsTranscript) {
  use_manual_clock();
  native_.answer = [answer = native_.answer](const Json& request) -> native::Result {
    if (request.value("op", "") == "speechPoll") return Json::object();  // still working
    return answer(request);
  };
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  std::thread finishing([&] { ok("dictation_toggle"); });
  const auto sent = [&](const std::string& op) {
    for (const auto& call : native_.calls())
      if (call.request.value("op", "") == op) return true;
    return false;
  };
  ASSERT_TRUE(pump_until([&] { return sent("speechPoll"); }));
  EXPECT_TRUE(BUSY.load());
  commands::cancel_session(app_);
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}}));
  ASSERT_TRUE(pump_until([&] { return !BUSY.load(); }));
  finishing.join();
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}}));
  EXPECT_TRUE(shell_.events("dictation-result").empty());
  EXPECT_TRUE(shell_.events("dictation-error").empty());
  EXPECT_TRUE(sent("speechCancel"));
  EXPECT_TRUE(ok("dictation_history")["entries"].empty());
}

// A paste whose answer names no delivery counts as not pasted: the result form offers the text to copy.
TEST_F(TimeLimit, ADeliveryWithoutItsKindIsShownToCopy) {
  native_.answer = [answer = native_.answer](const Json& request) -> native::Result {
    if (request.value("op", "") == "deliver") return Json::object();
    return answer(request);
  };
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(shell_.events("dictation-result").size(), 1u);
  const Json result = shell_.payloads("dictation-result")[0];
  EXPECT_EQ(result, Json({{"state", "result"},
                          {"text", "dictated"},
                          {"delivery", "manual"},
                          {"notice", nullptr},
                          {"transcribeMs", result["transcribeMs"]}}));
  EXPECT_EQ(ok("dictation_status"), result);
  EXPECT_EQ(shell_.sizes.back(), (pill::Point{360, 260}));
  EXPECT_EQ(shell_.ignoring, false);
}

// The dictation's language: the setting, or for exactly "auto" the transcription language preference; the
// desktop recogniser is asked about it at the press and given it at the finish.
TEST_F(TimeLimit, AnAutomaticLanguageIsTheTranscriptionPreference) {
  app::register_language_commands(dispatcher_);
  struct Row {
    const char* setting;
    const char* preference;
    const char* used;
  };
  for (const Row& row :
       {Row{"auto", "de", "de"}, Row{"Auto", "de", "Auto"}, Row{"en", "de", "en"}, Row{"auto", "auto", "auto"}}) {
    SCOPED_TRACE(std::string(row.setting) + " / " + row.preference);
    ok("set_language_preference", {{"language", row.preference}});
    ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                                 {"engine", "apple"},
                                                                 {"language", row.setting},
                                                                 {"shortcut", "Ctrl+Alt+D"},
                                                                 {"sound", false},
                                                                 {"learnCorrections", false}}))
                                         .value()));
    const std::size_t before = native_.calls().size();
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    ASSERT_EQ(ok("dictation_status")["state"], "listening");
    EXPECT_EQ(ok("dictation_toggle"), nullptr);
    std::vector<std::string> asked;
    const auto calls = native_.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      const std::string op = calls[i].request.value("op", "");
      if (op == "appleAvailable" || op == "speechStart")
        asked.push_back(op + " " + calls[i].request.value("language", ""));
    }
    EXPECT_EQ(asked, (std::vector<std::string>{std::string("appleAvailable ") + row.used,
                                               std::string("speechStart ") + row.used}));
    EXPECT_EQ(ok("dictation_history")["entries"][0]["language"], row.used);
  }
  ok("set_language_preference", {{"language", "auto"}});
}

// Paste-last: this run's last text, else the newest history entry, delivered to whatever has the focus now;
// a text not pasted is shown to copy; nothing while a dictation runs.
TEST_F(Control, PasteLastDeliversTheLatestTextToTheProgramInFront) {
  struct Row {
    const char* name;
    std::optional<std::string> this_run;  // LAST_TEXT
    bool history;                         // an entry "from the history" stored
    bool auto_insert;
    bool listening;
    std::string delivery;        // the module's answer ("" fails the delivery)
    std::optional<Json> status;  // the status afterwards; none: unchanged
    std::optional<std::string> delivered;
  };
  const Json nothing{{"state", "error"}, {"message", "Nothing to paste yet. Dictate something first."}};
  const std::vector<Row> rows{
      {"NothingYet", std::nullopt, false, true, false, "pasted", nothing, std::nullopt},
      {"AfterARestartTheHistory", std::nullopt, true, true, false, "pasted", std::nullopt, "from the history"},
      {"ThisRunBeforeTheHistory", "said just now", true, true, false, "pasted", std::nullopt, "said just now"},
      {"NotInsertedIsShownToCopy", "said just now", false, false, false, "manual",
       Json{{"state", "result"}, {"text", "said just now"}, {"delivery", "manual"}}, "said just now"},
      {"AFailedDeliveryIsSaid", "said just now", false, true, false, "",
       Json{{"state", "error"}, {"message", "bridge gone"}}, "said just now"},
      {"NothingWhileListening", "said just now", false, true, true, "pasted", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    commands::STATUS.take();
    commands::LAST_TEXT.take();
    if (row.this_run) commands::LAST_TEXT.set(*row.this_run);
    ok("dictation_delete_history", {{"id", nullptr}});
    if (row.history) {
      ASSERT_TRUE(history::append(app_, {"e", "2026-01-01T00:00:00+00:00", "x", "from the history", 1, 1, "", "en"}));
    }
    ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"autoInsert", row.auto_insert}})).value()));
    DICTATION.active.store(row.listening);
    const std::size_t before = native_.calls().size();
    native_.answer = [&](const Json& request) -> native::Result {
      if (request.value("op", "") == "target") return Json{{"id", 42}, {"name", "Editor"}, {"bundle", "editor"}};
      if (request.value("op", "") != "deliver") return Json::object();
      if (row.delivery.empty()) return std::unexpected("bridge gone");
      return Json{{"delivery", row.delivery}};
    };
    commands::paste_last(app_);
    DICTATION.active.store(false);
    EXPECT_EQ(commands::STATUS.get(), row.status);
    std::optional<Json> deliver;
    const auto calls = native_.calls();
    for (std::size_t i = before; i < calls.size(); ++i)
      if (calls[i].request.value("op", "") == "deliver") deliver = calls[i].request;
    ASSERT_EQ(deliver.has_value(), row.delivered.has_value());
    if (deliver) {
      EXPECT_EQ((*deliver)["text"], *row.delivered);
      EXPECT_EQ((*deliver)["id"], 42) << "the program in front now receives it";
      EXPECT_EQ((*deliver)["insert"], row.auto_insert);
    }
    EXPECT_EQ(commands::LAST_TEXT.get(), row.this_run) << "paste-last leaves the last text as it was";
  }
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
