/*
 * Checks which process launches the link and system settings commands ask for. The recording
 * launcher takes the place of the real one, so each test calls a command and then compares the
 * recorded argument lists.
 */
#include <fstream>

#include "console_utils/console_utils.h"
#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

using platform::launcher::RecordingLauncher;

TEST_F(SettingsTest, LinkGoesToTheOpenerAsOneArgument) {
  EXPECT_EQ(ok("open_external_url", {{"url", "https://example.org/a b?c=1&d=2"}}), Json(nullptr));
  EXPECT_EQ(ok("open_external_url", {{"url", "unknown-scheme:thing"}}), Json(nullptr));
  EXPECT_EQ(ok("open_external_url", {{"url", ""}}), Json(nullptr));
  const auto launches = launcher_->launches();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0].kind, RecordingLauncher::Kind::url);
  EXPECT_EQ(launches[0].argv, std::vector<std::string>{"https://example.org/a b?c=1&d=2"});
  EXPECT_EQ(launches[1].argv, std::vector<std::string>{"unknown-scheme:thing"});
  // The empty link is recorded with the opener's name in front, which shows that the empty
  // argument is passed on and not dropped.
  EXPECT_EQ(launches[2].argv, (std::vector<std::string>{"xdg-open", ""}));
}

TEST_F(SettingsTest, LinkThatLooksLikeAnOptionIsRefused) {
  for (const char* url : {"-x", "--help", "-"}) {
    // An opener would read a leading dash as an option of its own, so the command fails before
    // anything is launched.
    const std::string text = failure("open_external_url", {{"url", url}});
    EXPECT_TRUE(text.starts_with("Failed to open URL: ")) << text;
  }
  EXPECT_TRUE(launcher_->launches().empty());
}

TEST_F(SettingsTest, OpenerThatCannotStartIsReported) {
  launcher_->fail_next("No such file or directory");
  EXPECT_EQ(failure("open_external_url", {{"url", "https://example.org"}}),
            "Failed to open URL: No such file or directory");
}

TEST_F(SettingsTest, SystemSettingsPaneGoesToTheSettingsTool) {
  fs::create_directories(root_ / "bin");
  const fs::path tool = root_ / "bin" / "gnome-control-center";
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path).c_str(), 1);
  console_utils::register_console_commands(dispatcher_);

  // The checks up to the restore are EXPECTs, which go on after a failure, so PATH is put back
  // before the ASSERT below can leave the test.
  EXPECT_TRUE(failure("open_system_settings").find("preferencePane") != std::string::npos);
  EXPECT_TRUE(launcher_->launches().empty());
  EXPECT_EQ(ok("open_system_settings", {{"preferencePane", "Privacy_Microphone"}}), Json(nullptr));
  ::setenv("PATH", old_path.c_str(), 1);
  const auto launches = launcher_->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].kind, RecordingLauncher::Kind::tool);
  // The pane name is translated for the tool: Privacy_Microphone becomes microphone.
  EXPECT_EQ(launches[0].argv, (std::vector<std::string>{tool.string(), "microphone"}));
}

}  // namespace
}  // namespace settings_test
