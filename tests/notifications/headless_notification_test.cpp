// The headless back end records what the notification subsystem posts (GET /ipc/shell shows it).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/app_handle.h"
#include "core/runtime.h"
#include "notifications/notification_manager.h"
#include "platform/shell/headless/headless_shell.h"

namespace notifications {
namespace {

namespace fs = std::filesystem;

// Starts from an empty home, so start-up itself has to build the manager. The test then reads back
// what the headless shell recorded.
TEST(HeadlessNotifications, RecordedWithTitleAndBodyOnly) {
  std::string pattern = (fs::temp_directory_path() / "pvln-notify-headless-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable buffer from data().
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  {
    // The inner scope destroys the lock, app, runtime and shell before the folder they use is
    // removed.
    platform::shell::headless::Options options;
    options.url_file = root / "url";
    platform::shell::headless::HeadlessShell shell(options);
    core::Runtime runtime(2);
    app::AppHandle app(shell, runtime);
    auto slot = std::make_shared<NotificationManagerSlot>();
    app.states().manage(slot, "NotificationManagerSlot");

    run_notification_startup(app);
    std::shared_lock lock(slot->lock);
    ASSERT_TRUE(slot->manager);
    ASSERT_TRUE(slot->manager->show_test_notification());
    // Comparing the whole array also proves that exactly one entry was recorded.
    EXPECT_EQ(shell.recorded_state()["notifications"],
              core::Json::parse(R"([{"title":"parvolen log","body":"This is a test notification to verify the system )"
                                R"(is working correctly","icon":null,"sound":null}])"));
  }
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace notifications
