// The dictation commands through the real executable's headless bridge, walked as a new user would.
#include <gtest/gtest.h>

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

}  // namespace
