// The setup sequence of a headless start, read from the real executable's log and its recorded shell.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_process.h"

namespace {

using namespace testing_app;
using core::Json;

// Gives the offset of the first occurrence. A missing line is reported here, with the whole log,
// because npos is the largest possible value and would pass as "later" in the comparisons made by
// the callers.
std::size_t position(const std::string& log, const std::string& line) {
  const auto at = log.find(line);
  EXPECT_NE(at, std::string::npos) << "missing: " << line << "\n" << log;
  return at;
}

// Advances by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t count(const std::string& log, const std::string& part) {
  std::size_t n = 0;
  for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
  return n;
}

Json shell_state(const std::string& base) {
  auto answer = curl({"-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/shell"});
  return Json::parse(answer.body, nullptr, false);
}

// The lines the setup writes itself, in their order; the tasks' lines may fall anywhere after their start.
void expect_setup_order(const std::string& log, const std::vector<std::string>& lines) {
  // Compares neighbours, so four lines make three comparisons. Other lines may stand between them.
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_LT(position(log, lines[i - 1]), position(log, lines[i])) << lines[i - 1] << " / " << lines[i];
}

TEST(Setup, StartsEveryStepInOrder) {
  AppEnvironment environment;
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  // The address is available before the set-up has finished, so the test waits for the lines it
  // needs before it copies the log.
  ASSERT_TRUE(app.wait_for_log("Setting bundled templates directory to: ")) << app.log();
  ASSERT_TRUE(app.wait_for_log("ModelManager initialized successfully at startup")) << app.log();
  ASSERT_TRUE(app.wait_for_log("Notification system initialized with default permissions")) << app.log();
  // "… started", or "… unavailable on this system" where no sound server can be asked.
  ASSERT_TRUE(app.wait_for_log("Meeting app detection ")) << app.log();
  // One copy serves all the comparisons below, so the offsets belong to the same text.
  const std::string log = app.log();
  expect_setup_order(log, {"Application setup complete", "Initializing notification system...",
                           "Initializing bundled templates directory...", "Setting bundled templates directory to: "});
  // This line is tied to the end of the set-up alone; its place among the notification and
  // template lines is left open.
  EXPECT_LT(position(log, "Application setup complete"), position(log, "Meeting app detection "));
  EXPECT_LT(position(log, "Initializing notification system..."),
            position(log, "Notification system initialized with default permissions"));
  EXPECT_EQ(count(log, "Failed to create system tray"), 0u) << log;
  EXPECT_TRUE(fs::is_directory(environment.data_dir() / "models" / "summary"));

  // An absent tray gives null here, and the assertion below then prints the whole shell state.
  const Json tray = shell_state(*base)["trays"]["main-tray"];
  ASSERT_TRUE(tray.is_object()) << shell_state(*base).dump();
  EXPECT_EQ(tray["tooltip"], "parvolen log");
  // The first entry is the start entry, or the model notice once the first refresh ran on a fresh install.
  std::vector<std::string> ids;
  for (const auto& item : tray["menu"]) ids.push_back(item["id"]);
  // open_window may stand anywhere in the menu, whereas quit has to be the last entry.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "open_window"), ids.end()) << tray.dump();
  EXPECT_EQ(ids.back(), "quit");
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

TEST(Setup, MissingTrayIconWritesOneLineAndTheSetupGoesOn) {
  AppEnvironment environment;
  const fs::path resources = environment.root() / "resources";  // holds no icon
  fs::create_directories(resources);
  // Points the application at the empty folder, so loading the icon fails while everything else is
  // as usual.
  AppProcess app(environment, {{"PARVOLEN_RESOURCES_DIR", resources.string()}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Setting bundled templates directory to: ")) << app.log();
  const std::string log = app.log();
  EXPECT_EQ(count(log, "Failed to create system tray: "), 1u) << log;
  // The application adds its own "resources" level, so the path ends in
  // resources/resources/tray_icon.png. The text stops after the colon because the cause that
  // follows comes from the system.
  EXPECT_NE(log.find("Failed to create system tray: could not read the tray icon at " +
                     (resources / "resources" / "tray_icon.png").string() + ": "),
            std::string::npos)
      << log;
  // The failure stands where the tray would have been made, and the later steps still follow it.
  expect_setup_order(log, {"Application setup complete", "Failed to create system tray: ",
                           "Initializing notification system...", "Initializing bundled templates directory..."});
  EXPECT_TRUE(shell_state(*base)["trays"].empty());
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

TEST(Setup, ModelStoreThatCannotBeMadeIsLeftForFirstUse) {
  AppEnvironment environment;
  fs::create_directories(environment.data_dir());
  // A regular file under the name of the models folder makes creating that folder fail, even for
  // root. The temporary stream closes at the end of the statement, so the file is complete before
  // the application starts.
  std::ofstream(environment.data_dir() / "models") << "not a folder";
  AppProcess app(environment);
  ASSERT_TRUE(wait_for_url(environment)) << app.log();
  ASSERT_TRUE(app.wait_for_log("ModelManager will be lazy-initialized on first use")) << app.log();
  // The templates step comes after the notification step, so its line shows that the set-up ran on
  // past the failure.
  ASSERT_TRUE(app.wait_for_log("Setting bundled templates directory to: ")) << app.log();
  const std::string log = app.log();
  // The cause has to be logged before the line announcing the later attempt.
  EXPECT_LT(position(log, "Failed to initialize ModelManager at startup: Failed to initialize ModelManager: "),
            position(log, "ModelManager will be lazy-initialized on first use"));
  EXPECT_EQ(count(log, "ModelManager initialized successfully at startup"), 0u);
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

}  // namespace
