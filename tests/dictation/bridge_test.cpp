// The dictation commands through the real executable's headless bridge, walked as a new user would.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>

#include "app/app_process.h"
#include "app/bridge_answers.h"
#include "fakes/llm_server.h"
#include "fakes/parakeet_folder.h"
#include "fakes/transcription_endpoint.h"
// Last: the X11 headers define macros such as Success that other headers use as names.
#include "fakes/private_desktop.h"
// After Xlib.h.
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

using namespace testing_app;
using core::Json;

// The stored dictation settings with dictation turned on and `changes` over them, as the page edits them.
Json enabled_settings(const std::string& base, const Json& changes) {
  Json settings = value_of(invoke(base, "dictation_get_settings", Json::object()));
  settings["enabled"] = true;
  for (const auto& [key, value] : changes.items()) settings[key] = value;
  return settings;
}

// What saving `settings` as the page does answers.
Json save_settings(const std::string& base, const Json& settings) {
  return value_of(invoke(base, "dictation_save_settings", {{"settingsInput", settings}}));
}

// The main window's event stream as the page reads it.
class DictationEvents {
 public:
  explicit DictationEvents(const std::string& base, const std::string& window = "main") {
    auto child = core::ChildProcess::spawn(
        {"curl", "-s", "-N", "-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/events?window=" + window});
    EXPECT_TRUE(child) << child.error();
    curl_.emplace(std::move(*child));
  }
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = 60s) { return wait_for(part, 1, limit); }
  // Until `part` has come `times` times since the stream opened.
  bool wait_for(const std::string& part, std::size_t times, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count(part) < times) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto line = curl_->read_line(left);
      if (line.status != core::LineStatus::line) return count(part) >= times;
      text_ += line.text + "\n";
    }
    return true;
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (auto at = text_.find(part); at != std::string::npos; at = text_.find(part, at + part.size())) ++n;
    return n;
  }
  const std::string& text() const { return text_; }

 private:
  std::optional<core::ChildProcess> curl_;
  std::string text_;
};

TEST(DictationBridge, SettingsHistoryAndReplacementsAsTheDictationPageUsesThem) {
  AppEnvironment environment;
  fs::create_directories(environment.data_dir());
  std::ofstream(environment.data_dir() / "dictation-settings.json")
      << R"({"settings":{"enabled":false,"shortcut":"CmdRight","learnCorrections":true,"theme":"dark"}})";
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();

  const Json settings = value_of(invoke(*base, "dictation_get_settings", Json::object()));
  std::vector<std::string> keys;
  for (const auto& item : settings.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "shortcut", "autoInsert", "sound", "mode", "engine", "language",
                                            "saveHistory", "learnCorrections", "keepClipboard", "voiceCommands",
                                            "cleanup", "styles", "audioVocabularyBoost", "onboardingComplete",
                                            "streaming", "keepMicReady", "pasteLastShortcut", "editShortcut"}));
  EXPECT_EQ(settings["learnCorrections"], true);
  EXPECT_EQ(settings["mode"], "toggle");  // what a stored record without a mode reads as

  EXPECT_EQ(value_of(invoke(*base, "dictation_history", Json::object())),
            Json({{"entries", Json::array()}, {"replacements", Json::array()}}));
  EXPECT_EQ(value_of(invoke(*base, "dictation_save_replacement", {{"heard", "par volen"}, {"corrected", "parvolen"}})),
            nullptr);
  EXPECT_EQ(error_of(invoke(*base, "dictation_save_replacement", {{"heard", " "}, {"corrected", "x"}})),
            "Enter a short phrase and its replacement");

  const Json entry{{"id", "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b"},
                   {"createdAt", "2026-12-16T10:15:42.123+00:00"},
                   {"rawText", "call Jon"},
                   {"text", "call Jon"},
                   {"durationSeconds", 1.25},
                   {"transcribeMs", 310},
                   {"appName", "Notes"},
                   {"language", "en"}};
  EXPECT_EQ(value_of(invoke(*base, "dictation_restore_history", {{"entry", entry}})), nullptr);
  EXPECT_EQ(value_of(invoke(*base, "dictation_edit_history",
                            {{"id", entry["id"]}, {"text", "call John"}, {"restore", false}})),
            nullptr);
  EXPECT_EQ(error_of(invoke(*base, "dictation_edit_history", {{"id", "gone"}, {"text", "x"}, {"restore", false}})),
            "Dictation no longer exists");

  const Json workspace = value_of(invoke(*base, "dictation_history", Json::object()));
  ASSERT_EQ(workspace["entries"].size(), 1u) << workspace.dump();
  Json edited = entry;
  edited["text"] = "call John";
  EXPECT_EQ(workspace["entries"][0], edited);
  ASSERT_EQ(workspace["replacements"].size(), 2u) << workspace.dump();
  EXPECT_EQ(workspace["replacements"][0]["heard"], "par volen");
  EXPECT_EQ(workspace["replacements"][0]["learned"], false);
  EXPECT_EQ(workspace["replacements"][1]["heard"], "Jon");
  EXPECT_EQ(workspace["replacements"][1]["corrected"], "John");
  EXPECT_EQ(workspace["replacements"][1]["learned"], true);

  EXPECT_EQ(value_of(invoke(*base, "dictation_delete_replacement", {{"id", workspace["replacements"][0]["id"]}})),
            nullptr);
  EXPECT_EQ(value_of(invoke(*base, "dictation_delete_history", {{"id", nullptr}})), nullptr);
  const Json after = value_of(invoke(*base, "dictation_history", Json::object()));
  EXPECT_TRUE(after["entries"].empty());
  EXPECT_EQ(after["replacements"].size(), 1u);
}

// The dictation page's practice area: switched on with the desktop's own recogniser, started and finished
// with the toggle command while espeak-ng speaks into the virtual microphone.
TEST(DictationBridge, ToggleDictatesIntoTheHistoryWithTheOnDeviceRecognizer) {
  if (!std::getenv("PULSE_SERVER") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services";
  AppEnvironment environment;
  const fs::path speech = environment.root() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + speech.string() + " 'hello world this is a test'").c_str()), 0);
  // A temporary folder of its own: the shared one holds other dictations' recordings while they run.
  const fs::path temporary = environment.root() / "tmp";
  fs::create_directories(temporary);
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}, {"TMPDIR", temporary.string()}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);

  Json settings = value_of(invoke(*base, "dictation_get_settings", Json::object()));
  EXPECT_EQ(value_of(invoke(*base, "dictation_status", Json::object())), Json({{"state", "idle"}}));
  settings["enabled"] = true;
  settings["engine"] = "apple";
  settings["mode"] = "toggle";
  settings["language"] = "fr";
  EXPECT_EQ(error_of(invoke(*base, "dictation_save_settings", {{"settingsInput", settings}})),
            "Choose Automatic, English or German");
  settings["language"] = "en";
  EXPECT_EQ(save_settings(*base, settings), settings);
  EXPECT_EQ(value_of(invoke(*base, "dictation_get_settings", Json::object())), settings);

  EXPECT_EQ(value_of(invoke(*base, "dictation_toggle", Json::object(), 60s)), nullptr);
  const Json listening = value_of(invoke(*base, "dictation_status", Json::object()));
  ASSERT_EQ(listening["state"], "listening") << listening.dump() << app.log();
  EXPECT_EQ(listening["mode"], "toggle");
  EXPECT_EQ(listening["editing"], false);
  EXPECT_TRUE(listening["startedAt"].is_number_integer());
  EXPECT_EQ(value_of(invoke(*base, "dictation_is_active", Json::object())), true);
  EXPECT_EQ(error_of(invoke(*base, "dictation_save_settings", {{"settingsInput", settings}})),
            "Finish dictating before changing preferences");

  auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
  ASSERT_TRUE(played && played->exit_code == 0);
  EXPECT_EQ(value_of(invoke(*base, "dictation_toggle", Json::object(), 90s)), nullptr);
  const Json done = value_of(invoke(*base, "dictation_status", Json::object()));
  ASSERT_TRUE(done["state"] == "result" || done["state"] == "idle") << done.dump() << app.log();
  EXPECT_FALSE(done["text"].get<std::string>().empty());
  EXPECT_EQ(value_of(invoke(*base, "dictation_is_active", Json::object())), false);
  ASSERT_TRUE(events.wait_for("dictation-result"));
  for (const char* state : {"\"starting\"", "\"listening\"", "\"working\""})
    EXPECT_NE(events.text().find(state), std::string::npos) << state;

  const Json history = value_of(invoke(*base, "dictation_history", Json::object()));
  ASSERT_EQ(history["entries"].size(), 1u);
  EXPECT_EQ(history["entries"][0]["text"], done["text"]);
  EXPECT_EQ(history["entries"][0]["language"], "en");
  // The recording's temporary file is gone.
  const std::regex recording(R"(\.tmp[A-Za-z0-9]{6}\.wav)");
  for (const auto& file : fs::directory_iterator(temporary))
    EXPECT_FALSE(std::regex_match(file.path().filename().string(), recording)) << file.path();

  if (done["state"] == "result") {
    EXPECT_EQ(value_of(invoke(*base, "dictation_dismiss", Json::object())), nullptr);
    EXPECT_EQ(value_of(invoke(*base, "dictation_status", Json::object())), Json({{"state", "idle"}}));
  }
  EXPECT_EQ(value_of(invoke(*base, "dictation_cancel", Json::object())), nullptr);
  EXPECT_TRUE(events.wait_for("dictation-cancelled"));
  const Json capabilities = value_of(invoke(*base, "dictation_capabilities", Json::object()));
  EXPECT_EQ(capabilities["clipboardRestore"], true);
  EXPECT_EQ(value_of(invoke(*base, "dictation_copy", {{"text", "from the pill"}})), nullptr);
}

// The pill on the monitor the shell reports, as the headless shell is told it: bottom centre in logical
// points for the live and the result form, centred on a second monitor, and left where it is without one.
TEST(DictationBridge, ThePillIsPlacedOnItsMonitor) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/with-services";
  AppEnvironment environment;
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  const auto script = [&](const Json& body) {
    return curl({"-H", std::string("X-Parvolen-Token: ") + kToken, "-H", "Content-Type: application/json",
                 "--data-binary", body.dump(), *base + "/ipc/shell"})
        .status;
  };
  const auto pill = [&] {
    auto got = curl({"-H", std::string("X-Parvolen-Token: ") + kToken, *base + "/ipc/shell"});
    const Json state = Json::parse(got.body, nullptr, false);
    const Json window = state["windows"]["dictation-pill"];
    return std::vector<Json>{window["x"], window["y"], window["width"], window["height"]};
  };
  Json settings = enabled_settings(*base, {{"engine", "apple"}, {"language", "en"}, {"mode", "toggle"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  const auto status = [&] { return value_of(invoke(*base, "dictation_status", Json::object())); };

  ASSERT_EQ(script({{"monitor", {{"x", 0}, {"y", 0}, {"width", 1440}, {"height", 900}, {"scale", 1}}}}), 200);
  EXPECT_EQ(value_of(invoke(*base, "dictation_toggle", Json::object(), 60s)), nullptr);
  ASSERT_EQ(status()["state"], "listening") << app.log();
  EXPECT_EQ(pill(), (std::vector<Json>{460, 614, 520, 190}));
  // Nothing is said: the error is shown on the result card.
  EXPECT_EQ(value_of(invoke(*base, "dictation_toggle", Json::object(), 60s)), nullptr);
  ASSERT_EQ(status()["state"], "error") << status().dump();
  EXPECT_EQ(pill(), (std::vector<Json>{540, 544, 360, 260}));
  EXPECT_EQ(value_of(invoke(*base, "dictation_dismiss", Json::object())), nullptr);

  // No monitor known: the live size, where the card was.
  ASSERT_EQ(script({{"monitor", nullptr}}), 200);
  EXPECT_EQ(value_of(invoke(*base, "dictation_toggle", Json::object(), 60s)), nullptr);
  ASSERT_EQ(status()["state"], "listening");
  EXPECT_EQ(pill(), (std::vector<Json>{540, 544, 520, 190}));
  EXPECT_EQ(value_of(invoke(*base, "dictation_cancel", Json::object())), nullptr);

  // A second monitor to the right, at twice the scale.
  ASSERT_EQ(script({{"monitor", {{"x", 2880}, {"y", 0}, {"width", 2880}, {"height", 1800}, {"scale", 2}}}}), 200);
  EXPECT_EQ(value_of(invoke(*base, "dictation_toggle", Json::object(), 60s)), nullptr);
  ASSERT_EQ(status()["state"], "listening");
  EXPECT_EQ(pill(), (std::vector<Json>{1900, 614, 520, 190}));
  EXPECT_EQ(value_of(invoke(*base, "dictation_cancel", Json::object())), nullptr);
  EXPECT_EQ(script({{"monitor", {{"x", 0}, {"y", 0}, {"width", 1440}, {"height", 900}, {"scale", 0}}}}), 400);
}

// Shortcut, speech and paste on a desktop of the test's own: the executable's hotkey thread hears
// xdotool's right Super, espeak-ng speaks into the virtual microphone, and the text lands in the GTK entry
// of the input target program, which has the focus.
class DictationRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/with-services";
    desktop_.SetUp();
    wm_.emplace();
    target_.emplace();
  }
  void TearDown() override {
    target_.reset();
    wm_.reset();
    desktop_.TearDown();
  }

  pvln::testing::PrivateDesktop desktop_{false};  // the services' bus: its keyring and accessibility bus
  std::optional<pvln::testing::WindowManager> wm_;
  std::optional<pvln::testing::InputTarget> target_;
};

// The states of the "dictation-status" events so far, in order.
std::vector<std::string> states_of(const std::string& stream) {
  std::vector<std::string> states;
  std::istringstream in(stream);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("data: ")) continue;
    const Json event = Json::parse(line.substr(6), nullptr, false);
    if (event.is_object() && event.value("event", "") == "dictation-status")
      states.push_back(event["payload"].value("state", ""));
  }
  return states;
}

// Until the log holds `part` `times` times.
bool logged(const AppProcess& app, const std::string& part, std::size_t times) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    const std::string log = app.log();
    std::size_t n = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    if (n >= times) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Json shell_state(const std::string& base) {
  auto got =
      core::run_process({"curl", "-s", "-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/shell"}, {}, 20s);
  if (!got || got->exit_code != 0) return Json();
  return Json::parse(got->stdout_text, nullptr, false);
}

TEST_F(DictationRoad, HoldingRightSuperDictatesIntoTheFocusedEntry) {
  AppEnvironment environment;
  const fs::path speech = environment.root() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + speech.string() + " 'hello world this is a test'").c_str()), 0);
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);

  Json settings =
      enabled_settings(*base, {{"engine", "apple"}, {"language", "en"}, {"shortcut", "CmdRight"}, {"mode", "hold"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: CmdRight")) << app.log();

  pvln::testing::run_tool({"xdotool", "keydown", "Super_R"});
  ASSERT_TRUE(events.wait_for("\"listening\"")) << events.text() << app.log();
  const Json listening = value_of(invoke(*base, "dictation_status", Json::object()));
  EXPECT_EQ(listening["mode"], "hold");
  EXPECT_EQ(listening["editing"], false);
  EXPECT_TRUE(listening["startedAt"].is_number_integer());
  const Json during = shell_state(*base);
  EXPECT_EQ(during["windows"]["dictation-pill"]["visible"], true) << during.dump();
  EXPECT_EQ(during["trays"]["main-tray"]["tooltip"], "parvolen log \u2014 listening") << during.dump();
  EXPECT_EQ(during["windows"]["dictation-pill"]["ignore_cursor_events"], true) << during.dump();

  auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
  ASSERT_TRUE(played && played->exit_code == 0);
  pvln::testing::run_tool({"xdotool", "keyup", "Super_R"});
  ASSERT_TRUE(events.wait_for("dictation-result", 90s)) << events.text() << app.log();
  const Json done = value_of(invoke(*base, "dictation_status", Json::object()));
  EXPECT_EQ(done["state"], "idle") << done.dump() << app.log();
  EXPECT_EQ(done["delivery"], "pasted");
  EXPECT_TRUE(done.contains("notice") && done.contains("transcribeMs")) << done.dump();
  const std::string text = done.value("text", "");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(target_->next_text("main", text)) << "the entry never showed " << text;
  EXPECT_EQ(states_of(events.text()), (std::vector<std::string>{"starting", "listening", "working", "idle"}));

  const Json history = value_of(invoke(*base, "dictation_history", Json::object()));
  ASSERT_EQ(history["entries"].size(), 1u);
  EXPECT_EQ(history["entries"][0]["text"], text);
  const Json after = shell_state(*base);
  EXPECT_EQ(after["windows"]["dictation-pill"]["visible"], false) << after.dump();
  EXPECT_EQ(after["trays"]["main-tray"]["tooltip"], "parvolen log");

  // Straight after the paste, with no other key typed: switched to toggle, the next press starts listening.
  // Escape then ends it without a paste: the next key typed is all the entry gets.
  // (Toggle mode: in hold mode any key under the held shortcut makes a chord, which abandons the press.)
  settings["mode"] = "toggle";
  const auto saved = [&] { return invoke(*base, "dictation_save_settings", {{"settingsInput", settings}}); };
  Json answer = saved();
  // The finish reports its result just before it lets go of the session.
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       answer.value("error", "") == "Finish dictating before changing preferences" &&
       std::chrono::steady_clock::now() < end;)
    answer = saved();
  ASSERT_EQ(value_of(answer), settings);
  ASSERT_TRUE(logged(app, "Dictation hotkey bound: CmdRight", 2)) << app.log();
  const std::size_t cancels = events.count("dictation-cancelled");
  pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  ASSERT_TRUE(events.wait_for("\"listening\"", 2)) << events.text() << app.log();
  EXPECT_EQ(value_of(invoke(*base, "dictation_status", Json::object()))["mode"], "toggle");
  pvln::testing::run_tool({"xdotool", "key", "Escape"});
  ASSERT_TRUE(events.wait_for("dictation-cancelled", cancels + 1)) << events.text() << app.log();
  EXPECT_EQ(value_of(invoke(*base, "dictation_status", Json::object())), Json({{"state", "idle"}}));
  pvln::testing::run_tool({"xdotool", "key", "x"});
  EXPECT_TRUE(target_->next_text("main", text + "x")) << "the entry changed otherwise";
  EXPECT_EQ(value_of(invoke(*base, "dictation_history", Json::object()))["entries"].size(), 1u);
}

TEST_F(DictationRoad, APressDuringAMeetingRecordingSaysWhyAndPastesNothing) {
  fakes::TranscriptionEndpoint endpoint([](const fakes::TranscriptionEndpoint::Request&) { return "said"; });
  AppEnvironment environment;
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);
  for (auto [command, args] : std::initializer_list<std::pair<const char*, Json>>{
           {"initialize_fresh_database", Json::object()},
           {"api_save_custom_transcript_config", {{"endpoint", endpoint.endpoint()}, {"protocol", "openai"}}},
           {"api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}}}})
    ASSERT_EQ(invoke(*base, command, args).value("ok", false), true) << command << app.log();
  Json settings = enabled_settings(*base, {{"engine", "apple"}, {"mode", "toggle"}, {"language", "en"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: CmdRight")) << app.log();
  value_of(invoke(*base, "start_recording_with_devices_and_meeting",
                  {{"micDeviceName", "Virtual Microphone (input)"},
                   {"systemDeviceName", "Virtual Speaker (output)"},
                   {"meetingName", "Weekly"}},
                  60s));

  pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  ASSERT_TRUE(events.wait_for("dictation-error")) << events.text() << app.log();
  EXPECT_EQ(value_of(invoke(*base, "dictation_status", Json::object())),
            Json({{"state", "error"}, {"message", "a meeting recording is in progress; dictation is unavailable"}}));
  EXPECT_EQ(value_of(invoke(*base, "dictation_is_active", Json::object())), false);
  EXPECT_EQ(states_of(events.text()), std::vector<std::string>{"error"});
  pvln::testing::run_tool({"xdotool", "key", "y"});
  EXPECT_TRUE(target_->next_text("main", "y")) << "the entry changed otherwise";
}

// Whether another client holds a grab of the key with exactly these modifiers: a grab of our own is refused.
bool grabbed_elsewhere(const char* key, unsigned int modifiers) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  static int failure;
  failure = 0;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
    failure = event->error_code;
    return 0;
  });
  const Window root = DefaultRootWindow(display);
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
  XGrabKey(display, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  const bool taken = failure == BadAccess;
  if (!taken) XUngrabKey(display, code, modifiers, root);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return taken;
}

// A shortcut pressed as a person presses it: the modifiers one after the other, the key held about 120 ms
// and let go before the modifiers, which follow in the reverse order.
void press_like_a_person(const std::vector<std::string>& modifiers, const std::string& key) {
  std::vector<std::string> argv{"xdotool"};
  for (const auto& m : modifiers) argv.insert(argv.end(), {"keydown", m, "sleep", "0.04"});
  argv.insert(argv.end(), {"keydown", key, "sleep", "0.12", "keyup", key, "sleep", "0.05"});
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) argv.insert(argv.end(), {"keyup", *m, "sleep", "0.03"});
  pvln::testing::run_tool(argv);
}

// Every text the main entry reports until it reports `last`.
std::vector<std::string> entry_texts_until(pvln::testing::InputTarget& target, const std::string& last) {
  std::vector<std::string> texts;
  target.next([&](const nlohmann::json& r) {
    if (r.value("changed", "") != "main") return false;
    texts.push_back(r.value("text", ""));
    return texts.back() == last;
  });
  return texts;
}

// The paste-last shortcut held as a person holds it: the newest history entry lands in the focused entry,
// and neither the shortcut's own letter nor its modifiers do; the same once it is rebound to Ctrl+Alt+P.
// An entry that refuses input leaves the text on the clipboard, and the result card says so.
TEST_F(DictationRoad, PasteLastHeldLikeAPersonPastesTheNewestEntry) {
  AppEnvironment environment;
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  Json settings = enabled_settings(*base, {{"engine", "apple"}, {"language", "en"}, {"mode", "toggle"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  const std::string text = "Grüße aus Köln 👋 привет";
  const Json entry{{"id", "0b7e2d4c-1a2b-4c3d-9e8f-7a6b5c4d3e2f"},
                   {"createdAt", "2026-12-16T10:15:42.123+00:00"},
                   {"rawText", text},
                   {"text", text},
                   {"durationSeconds", 2.5},
                   {"transcribeMs", 410},
                   {"appName", "Notes"},
                   {"language", "de"}};
  ASSERT_EQ(value_of(invoke(*base, "dictation_restore_history", {{"entry", entry}})), nullptr);
  ASSERT_TRUE(pvln::testing::run_until([] { return grabbed_elsewhere("v", Mod1Mask | ShiftMask); }, 30s))
      << "Alt+Shift+V was never bound" << app.log();

  press_like_a_person({"alt", "shift"}, "v");
  EXPECT_EQ(entry_texts_until(*target_, text), std::vector<std::string>{text}) << app.log();
  pvln::testing::run_tool({"xdotool", "key", "x"});
  EXPECT_EQ(entry_texts_until(*target_, text + "x"), std::vector<std::string>{text + "x"});
  EXPECT_EQ(value_of(invoke(*base, "dictation_status", Json::object())), Json({{"state", "idle"}}));

  settings["pasteLastShortcut"] = "Ctrl+Alt+P";
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(pvln::testing::run_until([] { return grabbed_elsewhere("p", ControlMask | Mod1Mask); }, 30s))
      << "Ctrl+Alt+P was never bound" << app.log();
  EXPECT_FALSE(grabbed_elsewhere("v", Mod1Mask | ShiftMask)) << "the old shortcut is still bound";
  press_like_a_person({"ctrl", "alt"}, "p");
  EXPECT_EQ(entry_texts_until(*target_, text + "x" + text), std::vector<std::string>{text + "x" + text}) << app.log();

  // The window takes the keystroke but not the text.
  target_->command("refuse");
  ASSERT_TRUE(target_->next([](const nlohmann::json& r) { return r.contains("refusing"); }));
  press_like_a_person({"ctrl", "alt"}, "p");
  const Json copied{{"state", "result"}, {"text", text}, {"delivery", "copied"}};
  EXPECT_TRUE(pvln::testing::run_until(
      [&] { return value_of(invoke(*base, "dictation_status", Json::object())) == copied; }, 30s))
      << value_of(invoke(*base, "dictation_status", Json::object())).dump() << app.log();
  EXPECT_TRUE(app.wait_for_log("Dictation paste: the input did not change; the text stays on the clipboard"));
  EXPECT_EQ(pvln::testing::run_tool({"xclip", "-o", "-selection", "clipboard"}), text + "\n");
  EXPECT_EQ(shell_state(*base)["windows"]["dictation-pill"]["visible"], true);
}

// A dictation finished by its shortcut while the user still holds the shortcut's modifiers: the paste waits
// for them to be let go and then lands.
TEST_F(DictationRoad, ADictationEndedWithItsModifiersStillHeldPastesItsText) {
  AppEnvironment environment;
  const fs::path speech = environment.root() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + speech.string() + " 'hello world this is a test'").c_str()), 0);
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);
  Json settings = enabled_settings(
      *base, {{"engine", "apple"}, {"language", "en"}, {"mode", "toggle"}, {"shortcut", "Ctrl+Alt+D"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: Ctrl+Alt+D")) << app.log();
  ASSERT_TRUE(pvln::testing::run_until([] { return grabbed_elsewhere("d", ControlMask | Mod1Mask); }, 30s));

  press_like_a_person({"ctrl", "alt"}, "d");
  ASSERT_TRUE(events.wait_for("\"listening\"")) << events.text() << app.log();
  auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
  ASSERT_TRUE(played && played->exit_code == 0);
  pvln::testing::run_tool({"xdotool", "keydown", "ctrl", "sleep", "0.04", "keydown", "alt", "sleep", "0.04", "keydown",
                           "d", "sleep", "0.12", "keyup", "d"});
  EXPECT_TRUE(app.wait_for_log("Dictation paste: waiting for the held keys to be let go", 90s)) << app.log();
  pvln::testing::run_tool({"xdotool", "keyup", "alt", "sleep", "0.03", "keyup", "ctrl"});
  ASSERT_TRUE(events.wait_for("dictation-result", 90s)) << events.text() << app.log();
  const Json done = value_of(invoke(*base, "dictation_status", Json::object()));
  EXPECT_EQ(done["delivery"], "pasted") << done.dump() << app.log();
  const std::string text = done.value("text", "");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(entry_texts_until(*target_, text), std::vector<std::string>{text}) << app.log();
}

// The hold-to-talk shortcut most people choose, held like a person for four seconds while the server's key
// repeat is on: the dictation listens for the whole hold and the whole sentence lands in the entry.
TEST_F(DictationRoad, CtrlAltDHeldForFourSecondsWithKeyRepeatOnDictatesTheWholeSentence) {
  AppEnvironment environment;
  const fs::path speech = environment.root() / "speech.wav";
  ASSERT_EQ(
      std::system(
          ("espeak-ng -v en-us -w " + speech.string() + " 'hello world this is a test of the dictation'").c_str()),
      0);
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);
  Json settings =
      enabled_settings(*base, {{"engine", "apple"}, {"language", "en"}, {"mode", "hold"}, {"shortcut", "Ctrl+Alt+D"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(pvln::testing::run_until([] { return grabbed_elsewhere("d", ControlMask | Mod1Mask); }, 30s));
  pvln::testing::run_tool({"xset", "r", "on"});

  pvln::testing::run_tool(
      {"xdotool", "keydown", "ctrl", "sleep", "0.04", "keydown", "alt", "sleep", "0.04", "keydown", "d"});
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(events.wait_for("\"listening\"")) << events.text() << app.log();
  auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
  ASSERT_TRUE(played && played->exit_code == 0);
  std::this_thread::sleep_until(pressed + 4s);
  EXPECT_EQ(value_of(invoke(*base, "dictation_status", Json::object()))["state"], "listening")
      << "the hold ended before the keys were let go";
  pvln::testing::run_tool({"xdotool", "keyup", "d", "sleep", "0.05", "keyup", "alt", "sleep", "0.03", "keyup", "ctrl"});
  ASSERT_TRUE(events.wait_for("dictation-result", 90s)) << events.text() << app.log();
  EXPECT_EQ(states_of(events.text()), (std::vector<std::string>{"starting", "listening", "working", "idle"}));
  const Json done = value_of(invoke(*base, "dictation_status", Json::object()));
  EXPECT_EQ(done["delivery"], "pasted") << done.dump();
  const std::string text = done.value("text", "");
  std::istringstream words(text);
  EXPECT_GE(std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()), 4)
      << "only part of the sentence was heard: " << text;
  EXPECT_EQ(entry_texts_until(*target_, text), std::vector<std::string>{text}) << app.log();
}

// How long the headless bridge takes to answer `command`, a synchronous command that runs on the main thread.
double answer_seconds(const std::string& base, const std::string& command) {
  auto out = core::run_process(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-H", std::string("X-Parvolen-Token: ") + kToken, "-H",
       "Content-Type: application/json", "--data-binary",
       core::to_compact(Json{{"cmd", command}, {"args", Json::object()}}), base + "/ipc/invoke"},
      {}, 20s);
  return out ? std::atof(out->stdout_text.c_str()) : 99.0;
}

// A real terminal: xterm running cat on a raw terminal, so that every byte a key sends it lands in a file.
class Xterm {
 public:
  explicit Xterm(const fs::path& file) : file_(file) {
    auto child = core::ChildProcess::spawn(
        {"xterm", "-class", "XTerm", "-e", "sh", "-c", "stty raw -echo; exec cat > '" + file.string() + "'"});
    EXPECT_TRUE(child) << child.error();
    if (child) process_.emplace(std::move(*child));
  }
  bool in_front() const {
    if (!process_) return false;
    const std::string pid = pvln::testing::run_tool({"xdotool", "getactivewindow", "getwindowpid"});
    return std::atoi(pid.c_str()) == process_->pid();
  }
  std::string received() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path file_;
  std::optional<core::ChildProcess> process_;
};

// The person rests on Alt+Shift (about to paste the last dictation again, say) while a dictation is being
// finished: the paste waits for them, off the main thread, and after two seconds leaves the text on the
// clipboard with the result card; no key reaches the entry or the terminal; and meanwhile a call on the main
// thread is answered at once. Into the terminal a second dictation, with keepClipboard off, is pasted: nothing
// confirms that it landed, so the text stays on the clipboard.
struct RestingCase {
  const char* name;
  bool terminal;
};
class DictationRoadResting : public DictationRoad, public ::testing::WithParamInterface<RestingCase> {};

TEST_P(DictationRoadResting, OnAltShiftNoKeyGoesOutAndTheTextStaysReachable) {
  AppEnvironment environment;
  const fs::path speech = environment.root() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + speech.string() + " 'hello world this is a test'").c_str()), 0);
  std::optional<Xterm> terminal;
  if (GetParam().terminal) {
    terminal.emplace(environment.root() / "terminal-bytes");
    ASSERT_TRUE(pvln::testing::run_until([&] { return terminal->in_front(); }, 30s)) << "xterm never had the focus";
  }
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);
  Json settings = enabled_settings(*base, {{"engine", "apple"},
                                           {"language", "en"},
                                           {"mode", "toggle"},
                                           {"shortcut", "CmdRight"},
                                           {"keepClipboard", false}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: CmdRight")) << app.log();
  const auto clipboard = [] { return pvln::testing::run_tool({"xclip", "-o", "-selection", "clipboard"}); };
  const auto dictate = [&](std::size_t nth) {
    pvln::testing::run_tool({"xdotool", "key", "Super_R"});
    EXPECT_TRUE(events.wait_for("\"listening\"", nth)) << events.text() << app.log();
    auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
    EXPECT_TRUE(played && played->exit_code == 0);
    pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  };

  dictate(1);
  pvln::testing::run_tool({"xdotool", "keydown", "alt", "sleep", "0.05", "keydown", "shift"});
  const auto rested = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.wait_for_log("Dictation paste: waiting for the held keys to be let go", 90s)) << app.log();
  std::vector<double> answers;
  while (!events.wait_for("dictation-result", 1, 50ms) && std::chrono::steady_clock::now() < rested + 30s)
    answers.push_back(answer_seconds(*base, "get_transcription_status"));
  std::this_thread::sleep_until(rested + 3s);
  pvln::testing::run_tool({"xdotool", "keyup", "shift", "sleep", "0.05", "keyup", "alt"});

  const Json done = value_of(invoke(*base, "dictation_status", Json::object()));
  EXPECT_EQ(done["state"], "result") << done.dump();
  EXPECT_EQ(done["delivery"], "copied") << done.dump();
  const std::string text = done.value("text", "");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(clipboard(), text + "\n");
  EXPECT_EQ(shell_state(*base)["windows"]["dictation-pill"]["visible"], true) << "the result card";
  ASSERT_GE(answers.size(), 10u) << "the wait lasts two seconds";
  std::sort(answers.begin(), answers.end());
  std::cout << "main-thread call during the wait: median " << answers[answers.size() / 2] * 1000 << " ms, slowest "
            << answers.back() * 1000 << " ms over " << answers.size() << " calls\n";
  EXPECT_LT(answers[answers.size() / 2], 0.1);
  EXPECT_LT(answers.back(), 1.0);

  if (!terminal) {
    pvln::testing::run_past(300ms);
    EXPECT_FALSE(target_->next([](const nlohmann::json& r) { return r.contains("changed"); }, 500ms))
        << "the entry received a key";
    return;
  }
  pvln::testing::run_past(300ms);
  EXPECT_EQ(terminal->received(), "") << "the terminal received a key";

  ASSERT_EQ(value_of(invoke(*base, "dictation_dismiss", Json::object())), nullptr);
  dictate(2);
  ASSERT_TRUE(events.wait_for("dictation-result", 2, 90s)) << events.text() << app.log();
  const Json second = value_of(invoke(*base, "dictation_status", Json::object()));
  EXPECT_EQ(second["delivery"], "pasted") << second.dump();
  pvln::testing::run_past(1500ms);  // past the restore a confirmed paste would have
  EXPECT_EQ(clipboard(), second.value("text", "") + "\n") << "the text left the clipboard";
  EXPECT_EQ(terminal->received(), "\x16") << "the paste keystroke, as xterm sends it on";
}

INSTANTIATE_TEST_SUITE_P(Dictation, DictationRoadResting,
                         ::testing::Values(RestingCase{"entry", false}, RestingCase{"xterm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Parakeet test model, which hears "Hallo Welt" in any sound, installed where the application looks for
// the first model it prefers.
void install_parakeet_model(const AppEnvironment& environment) {
  fakes::install_parakeet_folder(environment.data_dir() / "models", fs::path(PARAKEET_TEST_MODELS_DIR) / "spoken");
}

// The automatic engine on the installed Parakeet model: warmed up after the save, previews in the pill while
// the user speaks, the same text in the entry, the result and the history.
TEST_F(DictationRoad, TheAutomaticEngineTranscribesWithTheInstalledModel) {
  AppEnvironment environment;
  install_parakeet_model(environment);
  const fs::path speech = environment.root() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + speech.string() + " 'hello world this is a test'").c_str()), 0);
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);
  DictationEvents pill(*base, "dictation-pill");

  Json settings = enabled_settings(
      *base, {{"engine", "automatic"}, {"streaming", true}, {"shortcut", "CmdRight"}, {"mode", "hold"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: CmdRight")) << app.log();
  ASSERT_TRUE(app.wait_for_log("Dictation: speech model warm in", 60s)) << app.log();
  EXPECT_TRUE(app.wait_for_log("Dictation: loading 'razed-azurar-pro-int8'")) << app.log();

  pvln::testing::run_tool({"xdotool", "keydown", "Super_R"});
  ASSERT_TRUE(events.wait_for("\"listening\"")) << events.text() << app.log();
  auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
  ASSERT_TRUE(played && played->exit_code == 0);
  EXPECT_TRUE(pill.wait_for("\"event\":\"dictation-partial\",\"id\"", 10s)) << pill.text() << app.log();
  EXPECT_NE(pill.text().find("\"payload\":\"Hallo Welt\""), std::string::npos) << pill.text();
  pvln::testing::run_tool({"xdotool", "keyup", "Super_R"});
  ASSERT_TRUE(events.wait_for("dictation-result", 90s)) << events.text() << app.log();
  const Json done = value_of(invoke(*base, "dictation_status", Json::object()));
  EXPECT_EQ(done["delivery"], "pasted") << done.dump();
  const std::string text = done.value("text", "");
  EXPECT_NE(text.find("Hallo Welt"), std::string::npos) << done.dump();
  EXPECT_TRUE(target_->next_text("main", text)) << "the entry never showed " << text;
  const Json history = value_of(invoke(*base, "dictation_history", Json::object()));
  ASSERT_EQ(history["entries"].size(), 1u);
  EXPECT_EQ(history["entries"][0]["text"], text);
  EXPECT_EQ(states_of(events.text()), (std::vector<std::string>{"starting", "listening", "working", "idle"}));
}

// A selection in the GTK entry rewritten by a spoken instruction through a fake Ollama: replaced while it
// is still selected; left on the clipboard and shown when the user changed the selection meanwhile; Escape
// while the model works ends it with nothing pasted and nothing said.
TEST_F(DictationRoad, AVoiceEditRewritesTheSelectedText) {
  fakes::FakeLlmServer ollama;
  ollama.reply("/api/show", {200, R"({"modelfile":"PARAMETER num_ctx 8192\n"})"});
  ollama.reply("/api/chat", {200,
                             fakes::FakeLlmServer::ollama_chat("<selection>Good day, world.</selection>"),
                             "application/json",
                             {},
                             true});
  AppEnvironment environment;
  const fs::path speech = environment.root() / "instruction.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + speech.string() + " 'make this more formal please'").c_str()), 0);
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  DictationEvents events(*base);
  for (auto [command, args] :
       std::initializer_list<std::pair<const char*, Json>>{{"initialize_fresh_database", Json::object()},
                                                           {"api_save_model_config",
                                                            {{"provider", "ollama"},
                                                             {"model", "llama3"},
                                                             {"whisperModel", "large-v3"},
                                                             {"ollamaEndpoint", ollama.base_url()}}}})
    ASSERT_EQ(invoke(*base, command, args).value("ok", false), true) << command << app.log();
  Json settings = enabled_settings(
      *base, {{"engine", "apple"}, {"language", "en"}, {"mode", "toggle"}, {"editShortcut", "Ctrl+Alt+E"}});
  ASSERT_EQ(save_settings(*base, settings), settings);
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: CmdRight")) << app.log();

  pvln::testing::run_tool({"xdotool", "type", "hello world"});
  ASSERT_TRUE(target_->next_text("main", "hello world"));
  // One edit: select everything, press, speak, press again; the model's answer waits for the test.
  const auto edit = [&](std::size_t round, const std::string& selected,
                        const std::function<void()>& while_the_model_works) {
    pvln::testing::run_tool({"xdotool", "key", "ctrl+a"});
    // The shortcut only once the entry has handled the selecting key.
    EXPECT_TRUE(pvln::testing::run_until([&] {
      target_->command("selection main");
      auto answer = target_->next([](const nlohmann::json& r) { return r.value("selected", "") == "main"; });
      return answer && (*answer)["text"] == selected;
    })) << "the entry never selected "
        << selected;
    pvln::testing::run_tool({"xdotool", "key", "ctrl+alt+e"});
    EXPECT_TRUE(events.wait_for("\"editing\":true", round)) << events.text() << app.log();
    auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
    EXPECT_TRUE(played && played->exit_code == 0);
    ollama.gate().hold();
    const std::size_t chats = ollama.requests_to("/api/chat").size();
    pvln::testing::run_tool({"xdotool", "key", "ctrl+alt+e"});
    EXPECT_TRUE(pvln::testing::run_until([&] { return ollama.requests_to("/api/chat").size() > chats; }, 90s))
        << events.text() << app.log();
    while_the_model_works();
    ollama.gate().release();
  };
  const auto status = [&] { return value_of(invoke(*base, "dictation_status", Json::object())); };
  const auto settled = [&](const std::string& state) {
    return pvln::testing::run_until([&] { return status()["state"] == state; }, 30s);
  };

  edit(1, "hello world", [] {});
  EXPECT_TRUE(target_->next_text("main", "Good day, world.")) << app.log();
  ASSERT_TRUE(settled("idle")) << status().dump();
  EXPECT_EQ(status(), Json({{"state", "idle"}, {"text", "Good day, world."}, {"delivery", "pasted"}}));
  const Json sent = Json::parse(ollama.requests_to("/api/chat").back().body);
  const std::string prompt = sent["messages"][1]["content"];
  EXPECT_TRUE(prompt.starts_with("<selection>\nhello world\n</selection>\n\n<instruction>\n")) << prompt;
  EXPECT_EQ(sent["messages"][0]["content"].get<std::string>().size(), 505u);

  // The selection moves away while the model works: the new text only goes to the clipboard.
  edit(2, "Good day, world.", [&] { pvln::testing::run_tool({"xdotool", "key", "End"}); });
  ASSERT_TRUE(settled("result")) << status().dump() << app.log();
  EXPECT_EQ(status(), Json({{"state", "result"}, {"text", "Good day, world."}, {"delivery", "manual"}}));
  // Read as another program would paste it; the owner may answer a moment after the status came.
  std::string pasted;
  EXPECT_TRUE(pvln::testing::run_until(
      [&] {
        return (pasted = pvln::testing::run_tool({"xclip", "-o", "-selection", "clipboard"})) == "Good day, world.\n";
      },
      10s))
      << "the clipboard holds: " << pasted << app.log();
  EXPECT_EQ(shell_state(*base)["windows"]["dictation-pill"]["visible"], true);

  // Escape while the model works: idle, cancelled, no error, the entry as it was.
  const std::size_t errors = events.count("dictation-error");
  edit(3, "Good day, world.", [&] {
    pvln::testing::run_tool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(events.wait_for("dictation-cancelled")) << events.text();
  });
  ASSERT_TRUE(settled("idle"));
  EXPECT_EQ(status(), Json({{"state", "idle"}}));
  EXPECT_EQ(events.count("dictation-error"), errors);
  // (Still selected: the typed key goes after the text only once the selection is gone.)
  pvln::testing::run_tool({"xdotool", "key", "End", "x"});
  EXPECT_TRUE(target_->next_text("main", "Good day, world.x")) << "the entry changed otherwise";
  EXPECT_TRUE(value_of(invoke(*base, "dictation_history", Json::object()))["entries"].empty());
}

// --- the pill window on a composited desktop ---------------------------------------------------------

// What a window manager and a compositor make of the real windows, read as a desktop's own tools would.
class DesktopView {
 public:
  DesktopView() : display_(XOpenDisplay(nullptr)), root_(DefaultRootWindow(display_)) {
    // A question about a window that is gone answers "no" instead of ending the test process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~DesktopView() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  std::vector<unsigned long> property(Window window, const char* name, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, window, atom(name), 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == 0 &&
        data && format == 32)
      out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data) XFree(data);
    return out;
  }
  std::string title(Window window) const {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display_, window, &name) && name) out = name;
    if (name) XFree(name);
    return out;
  }
  // The managed window with this title, or with this process id.
  std::optional<Window> client(const std::string& name) const {
    for (auto w : property(root_, "_NET_CLIENT_LIST", XA_WINDOW))
      if (title(w) == name) return w;
    return std::nullopt;
  }
  std::optional<Window> client_of(int pid) const {
    for (auto w : property(root_, "_NET_CLIENT_LIST", XA_WINDOW))
      if (property(w, "_NET_WM_PID", XA_CARDINAL) == std::vector<unsigned long>{static_cast<unsigned long>(pid)})
        return w;
    return std::nullopt;
  }
  Window active() const {
    auto w = property(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return w.empty() ? None : w.front();
  }
  bool has_state(Window window, const char* state) const {
    for (auto a : property(window, "_NET_WM_STATE", XA_ATOM))
      if (a == atom(state)) return true;
    return false;
  }
  bool mapped(Window window) const { return map_state(window) == IsViewable; }
  // Unmapped, but still there to be shown again.
  bool hidden(Window window) const { return map_state(window) == IsUnmapped; }
  // Position on the screen and size.
  std::array<int, 4> geometry(Window window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }
  // The screen as it is shown, 0xRRGGBB per pixel, row by row.
  std::vector<unsigned long> pixels() const {
    const int w = DisplayWidth(display_, 0), h = DisplayHeight(display_, 0);
    std::vector<unsigned long> out(static_cast<std::size_t>(w) * h);
    XImage* image = XGetImage(display_, root_, 0, 0, w, h, AllPlanes, ZPixmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[static_cast<std::size_t>(y) * w + x] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
    return out;
  }
  int width() const { return DisplayWidth(display_, 0); }

  // The window manager's close, as a click on the title bar's close button asks for it.
  void close(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_CLOSE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or the user's own tool
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }
  // A plain desktop of one colour beneath every other window.
  void paint_desktop(unsigned long colour) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    backdrop_ = XCreateWindow(display_, root_, 0, 0, width(), DisplayHeight(display_, 0), 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display_, backdrop_);
    XLowerWindow(display_, backdrop_);
    XSelectInput(display_, backdrop_, ButtonPressMask);
    XSync(display_, False);
  }
  // Whether a click at (x, y) of the screen reached the desktop beneath every window.
  bool desktop_clicked_at(int x, int y) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ButtonPress && event.xbutton.window == backdrop_ && event.xbutton.x_root == x &&
            event.xbutton.y_root == y)
          return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The rectangles of the window that take pointer events (none: every click goes through).
  int input_rectangles(Window window) const {
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    return count;
  }

 private:
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
  std::optional<int> map_state(Window window) const {
    XWindowAttributes attributes{};
    XSync(display_, False);
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    return attributes.map_state;
  }
  Display* display_;
  Window root_;
  Window backdrop_ = None;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  return pvln::testing::run_until(done, limit);
}

constexpr unsigned long kDesktop = 0x3a7d44;

bool near(unsigned long pixel, unsigned long colour, int tolerance = 6) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((colour >> shift) & 0xff)) > tolerance)
      return false;
  return true;
}

// The real executable's desktop shell on a display with a window manager, a compositing manager and a
// plain desktop, as a user's desktop has them.
class DictationPill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/with-services";
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) services_bus_ = bus;
    desktop_.SetUp();
    wm_.emplace();
    auto compositor = core::ChildProcess::spawn({"xcompmgr"});
    ASSERT_TRUE(compositor) << compositor.error();
    compositor_.emplace(std::move(*compositor));
    screen_.emplace();
    const Atom manager = XInternAtom(screen_->display(), "_NET_WM_CM_S0", False);
    ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(screen_->display(), manager) != None; }))
        << "xcompmgr did not start";
    screen_->paint_desktop(kDesktop);
  }
  void TearDown() override {
    screen_.reset();
    compositor_.reset();
    wm_.reset();
    desktop_.TearDown();
    // Later cases of this process speak to the services' bus again.
    if (services_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", services_bus_->c_str(), 1);
  }

  std::optional<std::string> services_bus_;
  // A bus of its own: an accessibility bus started for this display, not one left over from an earlier one.
  pvln::testing::PrivateDesktop desktop_{true};
  std::optional<pvln::testing::WindowManager> wm_;
  std::optional<core::ChildProcess> compositor_;
  std::optional<DesktopView> screen_;
};

void save_screenshot(const std::string& name) {
  const fs::path folder = fs::path(PVLN_BINARY_DIR) / "frontend-e2e";
  fs::create_directories(folder);
  pvln::testing::run_tool({"import", "-window", "root", (folder / name).string()});
}

TEST_F(DictationPill, FloatsTransparentAboveTheFocusedEntryAndItsCloseButtonHidesIt) {
  AppEnvironment environment;
  {
    AppProcess setup(environment);
    auto base = wait_for_url(environment);
    ASSERT_TRUE(base) << setup.log();
    Json settings = enabled_settings(
        *base, {{"engine", "apple"}, {"language", "en"}, {"mode", "toggle"}, {"shortcut", "CmdRight"}});
    ASSERT_EQ(save_settings(*base, settings), settings);
    ASSERT_TRUE(setup.terminate());
  }
  AppProcess app(environment, {{"PARVOLEN_SHELL", "desktop"}});
  DesktopView& screen = *screen_;
  std::optional<Window> main;
  ASSERT_TRUE(wait_until([&] { return (main = screen.client("parvolen log")).has_value(); }, 60s)) << app.log();
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: CmdRight", 30s)) << app.log();
  // Closing the main window only hides it; the desktop then holds nothing but the program dictated into.
  screen.close(*main);
  ASSERT_TRUE(wait_until([&] { return !screen.client("parvolen log"); })) << app.log();
  pvln::testing::InputTarget target;
  std::optional<Window> entry_window;
  ASSERT_TRUE(wait_until([&] { return (entry_window = screen.client_of(target.pid())).has_value(); }));
  ASSERT_TRUE(wait_until([&] { return screen.active() == *entry_window; }));
  // The entry's window can still be taking its final size when it has the focus: what lies behind the pill
  // is read once the screen holds still.
  std::vector<unsigned long> before;
  ASSERT_TRUE(wait_until([&] {
    auto now = screen.pixels();
    const bool still = now == before;
    before = std::move(now);
    return still;
  }));
  const int width = screen.width();
  auto at = [&](const std::vector<unsigned long>& image, int x, int y) {
    return image[static_cast<std::size_t>(y) * width + x];
  };
  // Every pixel of the window's rectangle outside the drawn shape shows what lay behind it.
  auto transparent_outside = [&](const std::vector<unsigned long>& now, std::array<int, 4> rect, int shape_top) {
    for (int y = rect[1]; y < rect[1] + shape_top; ++y)
      for (int x = rect[0]; x < rect[0] + rect[2]; ++x)
        if (!near(at(now, x, y), at(before, x, y), 2)) {
          ADD_FAILURE() << "at " << x << "," << y << std::hex << ": " << at(now, x, y) << " over " << at(before, x, y);
          return false;
        }
    return true;
  };

  pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  std::optional<Window> pill;
  ASSERT_TRUE(wait_until([&] { return (pill = screen.client("Dictation")).has_value() && screen.mapped(*pill); }))
      << app.log();
  // The live pill sits bottom centre of its 520 × 190 window; its level bars are light sky-blue.
  const std::array<int, 4> live{380, 514, 520, 190};
  EXPECT_TRUE(wait_until([&] { return screen.geometry(*pill) == live; })) << screen.geometry(*pill)[0];
  std::vector<unsigned long> listening;
  auto bars_drawn = [&] {
    listening = screen.pixels();
    for (int y = 514 + 190 - 24 - 44; y < 514 + 190 - 24; ++y)
      for (int x = 470; x < 810; ++x) {
        const unsigned long p = at(listening, x, y);
        if ((p & 0xff) > ((p >> 16) & 0xff) + 60 && ((p >> 8) & 0xff) > ((p >> 16) & 0xff) + 30) return true;
      }
    return false;
  };
  ASSERT_TRUE(wait_until(bars_drawn)) << app.log();
  save_screenshot("dictation-desktop-pill.png");
  // Its own dark face, read in the padding left of the icon, where no text of any length reaches.
  EXPECT_TRUE(near(at(listening, 478, 514 + 190 - 24 - 22), 0x1c1c1f, 12)) << std::hex << at(listening, 478, 658);
  EXPECT_TRUE(transparent_outside(listening, live, 190 - 24 - 44 - 32));
  EXPECT_TRUE(near(at(listening, 382, 516), kDesktop)) << std::hex << at(listening, 382, 516);
  EXPECT_EQ(screen.property(*pill, "_NET_FRAME_EXTENTS", XA_CARDINAL), (std::vector<unsigned long>{0, 0, 0, 0}));
  EXPECT_TRUE(screen.has_state(*pill, "_NET_WM_STATE_ABOVE"));
  EXPECT_EQ(screen.active(), *entry_window) << "the pill took the focus";
  // The live pill only reports: with no input area of its own, a click on it goes to what lies below.
  EXPECT_EQ(screen.input_rectangles(*pill), 0);
  pvln::testing::run_tool({"xdotool", "mousemove", "640", "609", "click", "1"});
  EXPECT_TRUE(screen.desktop_clicked_at(640, 609)) << "a click on the live pill stayed there";
  EXPECT_EQ(screen.active(), *entry_window) << "the click took the focus";

  // Nothing was said: the dictation ends with an error, shown on the 360 × 260 card with a red dot.
  pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  const std::array<int, 4> card{460, 444, 360, 260};
  ASSERT_TRUE(wait_until([&] { return screen.geometry(*pill) == card; }, 60s)) << app.log();
  std::vector<unsigned long> shown;
  int dot_y = -1;
  const bool dot_drawn = wait_until([&] {
    shown = screen.pixels();
    for (int y = 444; y < 444 + 260; ++y)
      for (int x = 460 + 32; x < 460 + 40; ++x)
        if (const unsigned long p = at(shown, x, y); (p >> 16) > 180 && ((p >> 8) & 0xff) < 100 && (p & 0xff) < 100) {
          dot_y = y;
          return true;
        }
    return false;
  });
  save_screenshot("dictation-desktop-card.png");
  ASSERT_TRUE(dot_drawn) << app.log();
  EXPECT_TRUE(near(at(shown, 462, 500), kDesktop)) << std::hex << at(shown, 462, 500);
  EXPECT_TRUE(transparent_outside(shown, card, 8));
  EXPECT_EQ(screen.active(), *entry_window) << "the card took the focus";
  EXPECT_GT(screen.input_rectangles(*pill), 0);

  // The card's close button is at the right end of the dot's row.
  pvln::testing::run_tool({"xdotool", "mousemove", std::to_string(460 + 316), std::to_string(dot_y + 4), "click", "1"});
  EXPECT_TRUE(wait_until([&] { return screen.hidden(*pill); })) << app.log();
  EXPECT_FALSE(app.wait(50ms)) << "the program ended with the card";
  pvln::testing::run_tool({"xdotool", "key", "z"});
  EXPECT_TRUE(target.next_text("main", "z")) << "the entry lost the keyboard";

  // Shown again (the window manager frames it anew), the live pill still lets a click through.
  pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  ASSERT_TRUE(wait_until([&] { return screen.mapped(*pill) && screen.geometry(*pill) == live; }))
      << screen.mapped(*pill) << " " << screen.geometry(*pill)[0] << "," << screen.geometry(*pill)[1] << " "
      << screen.geometry(*pill)[2] << "x" << screen.geometry(*pill)[3];
  pvln::testing::run_tool({"xdotool", "mousemove", "700", "650", "click", "1"});
  EXPECT_TRUE(screen.desktop_clicked_at(700, 650)) << "a click on the live pill shown again stayed there";
  pvln::testing::run_tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(wait_until([&] { return screen.hidden(*pill); })) << app.log();
}

// The result card of a dictation that was not pasted (automatic insertion off) takes the click on its copy
// button, and the text lands on the desktop's clipboard, read back as any other program pastes it.
TEST_F(DictationPill, TheResultCardsCopyButtonPutsTheTextOnTheClipboard) {
  AppEnvironment environment;
  const fs::path speech = environment.root() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + speech.string() + " 'hello world this is a test'").c_str()), 0);
  {
    AppProcess setup(environment);
    auto base = wait_for_url(environment);
    ASSERT_TRUE(base) << setup.log();
    Json settings = enabled_settings(
        *base,
        {{"engine", "apple"}, {"language", "en"}, {"mode", "toggle"}, {"shortcut", "CmdRight"}, {"autoInsert", false}});
    ASSERT_EQ(save_settings(*base, settings), settings);
    ASSERT_TRUE(setup.terminate());
  }
  AppProcess app(environment, {{"PARVOLEN_SHELL", "desktop"}});
  DesktopView& screen = *screen_;
  std::optional<Window> main;
  ASSERT_TRUE(wait_until([&] { return (main = screen.client("parvolen log")).has_value(); }, 60s)) << app.log();
  ASSERT_TRUE(app.wait_for_log("Dictation hotkey bound: CmdRight", 30s)) << app.log();
  screen.close(*main);
  pvln::testing::InputTarget target;
  std::optional<Window> entry_window;
  ASSERT_TRUE(wait_until([&] { return (entry_window = screen.client_of(target.pid())).has_value(); }));
  ASSERT_TRUE(wait_until([&] { return screen.active() == *entry_window; }));

  pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  ASSERT_TRUE(app.wait_for_log("Dictation input: ", 30s)) << app.log();
  auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
  ASSERT_TRUE(played && played->exit_code == 0);
  pvln::testing::run_tool({"xdotool", "key", "Super_R"});
  std::optional<Window> pill;
  const std::array<int, 4> card{460, 444, 360, 260};
  ASSERT_TRUE(wait_until([&] { return (pill = screen.client("Dictation")) && screen.geometry(*pill) == card; }, 90s))
      << app.log();
  EXPECT_FALSE(screen.client("parvolen log")) << "the hidden main window came back with the pill";
  const auto clipboard = [] { return pvln::testing::run_tool({"xclip", "-o", "-selection", "clipboard"}); };
  // Not pasted: the text was left on the clipboard; another program then takes the clipboard over.
  std::string text;
  ASSERT_TRUE(wait_until([&] { return !(text = clipboard()).empty(); })) << app.log();
  pvln::testing::run_tool({"xclip", "-i", "-selection", "clipboard"}, "something else");
  ASSERT_TRUE(wait_until([&] { return clipboard() == "something else\n"; }));

  // The copy button: the white pill-shaped button in the card's lower half.
  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(wait_until([&] {
    const auto shown = screen.pixels();
    for (int y = 444 + 60; y < 444 + 260 && !button; ++y) {
      int run = 0;
      for (int x = 460 + 16; x < 460 + 200; ++x) {
        run = (shown[static_cast<std::size_t>(y) * screen.width() + x] & 0xf0f0f0) == 0xf0f0f0 ? run + 1 : 0;
        if (run == 40) button = std::pair{x - 20, y + 4};
      }
    }
    return button.has_value();
  })) << "no copy button on the card";
  pvln::testing::run_tool(
      {"xdotool", "mousemove", std::to_string(button->first), std::to_string(button->second), "click", "1"});
  EXPECT_TRUE(wait_until([&] { return clipboard() == text; })) << clipboard() << " instead of " << text;
  EXPECT_TRUE(screen.mapped(*pill)) << "the click went through the card";
}

}  // namespace
