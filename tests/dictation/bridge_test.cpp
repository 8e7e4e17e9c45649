// The dictation commands through the real executable's headless bridge, walked as a new user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app_process.h"

namespace {

using namespace testing_app;
using core::Json;

Json value_of(const Json& answer) {
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  return answer.value("value", Json());
}

std::string error_of(const Json& answer) {
  EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
  return answer.value("error", std::string());
}

// The main window's event stream as the page reads it.
class DictationEvents {
 public:
  explicit DictationEvents(const std::string& base) {
    auto child = core::ChildProcess::spawn(
        {"curl", "-s", "-N", "-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/events?window=main"});
    EXPECT_TRUE(child) << child.error();
    curl_.emplace(std::move(*child));
  }
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text_.find(part) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto line = curl_->read_line(left);
      if (line.status != core::LineStatus::line) return text_.find(part) != std::string::npos;
      text_ += line.text + "\n";
    }
    return true;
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
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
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
  EXPECT_EQ(value_of(invoke(*base, "dictation_save_settings", {{"settingsInput", settings}})), settings);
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
  for (const auto& file : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(file.path().filename().string().starts_with("parvolen-dictation-")) << file.path();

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

}  // namespace
