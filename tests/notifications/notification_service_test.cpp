// The recording-started notification through the desktop shell's libnotify plug-in to the notification
// daemon of the session bus. Run inside scripts/with-services (Xvfb, D-Bus session, dunst).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_handle.h"
#include "core/child_process.h"
#include "core/runtime.h"
#include "notifications/notification_manager.h"
#include "platform/shell/gtk/gtk_shell.h"

namespace notifications {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs dunstctl and returns its standard output. A failed start and a non-zero exit both become an
// empty string, which SetUp takes to mean that no daemon answers.
std::string dunst(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"dunstctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = core::run_process(argv, {}, 10s);
  return out && out->exit_code == 0 ? out->stdout_text : std::string();
}

class NotificationServiceTest : public ::testing::Test {
 protected:
  // The skip checks come before anything is created. The home and XDG variables are set before the
  // shell and the app are built, so directories looked up from then on lie under the temporary
  // root.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display and a D-Bus session: run under scripts/with-services";
    if (dunst({"count", "history"}).empty()) GTEST_SKIP() << "no dunst on the session bus";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a string
    // literal.
    std::string pattern = (fs::temp_directory_path() / "pvln-notify-dbus-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    shell_ = platform::shell::make_gtk_shell();
    ASSERT_TRUE(shell_) << "no display could be opened";
    app_ = std::make_unique<app::AppHandle>(*shell_, runtime_);
    // The fixture keeps its own pointer to the slot, because started() passes it on and the test
    // reads the manager from it.
    app_->states().manage(slot_, "NotificationManagerSlot");
  }
  // The app was built on a reference to the shell, so it goes first. TearDown also runs after a
  // skip, when root_ is still empty and there is nothing to remove.
  void TearDown() override {
    app_.reset();
    shell_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // Recording start calls from a runtime thread, never from the shell's main thread.
  Outcome started(std::string meeting) {
    Outcome outcome;
    // The lambda captures locals by reference; joining before the return keeps them alive and
    // makes `outcome` visible here.
    std::thread([&] { outcome = show_recording_started_notification(*app_, *slot_, meeting); }).join();
    return outcome;
  }

  // Polls for up to 20 seconds. dunst puts a notification in its history once it is closed, so
  // each round closes what is on display before it reads. The last history read stays in `history`
  // for the failure message.
  bool arrived(const std::string& body, std::string& history) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      dunst({"close-all"});
      history = dunst({"history"});
      if (history.find(body) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path root_;
  core::Runtime runtime_{2};
  std::unique_ptr<platform::shell::Shell> shell_;
  std::unique_ptr<app::AppHandle> app_;
  std::shared_ptr<NotificationManagerSlot> slot_ = std::make_shared<NotificationManagerSlot>();
};

TEST_F(NotificationServiceTest, RecordingStartedReachesTheServiceOnlyWhenTheSettingsAllowIt) {
  // The process id keeps these texts apart from entries that an earlier run left in the same
  // daemon.
  const std::string tag = std::to_string(::getpid());
  // Defaults: the recording-started switch is off, so nothing is posted.
  ASSERT_TRUE(started("Muted " + tag));

  std::shared_ptr<NotificationManager> manager;
  {
    // The pointer is copied under the lock and used after its release, so the settings update
    // below does not run with the slot locked.
    std::shared_lock lock(slot_->lock);
    manager = slot_->manager;
  }
  ASSERT_TRUE(manager);
  NotificationSettings allowed = manager->get_settings();
  allowed.consent_given = true;
  allowed.system_permission_granted = true;
  allowed.notification_preferences.show_recording_started = true;
  ASSERT_TRUE(manager->update_settings(allowed));

  ASSERT_TRUE(started("Weekly sync " + tag));
  std::string history;
  ASSERT_TRUE(arrived("Recording started for meeting: Weekly sync " + tag, history)) << history;
  EXPECT_NE(history.find("parvolen log"), std::string::npos) << history;
  // The muted call was made first, so its absence means something only now that the later
  // notification has arrived.
  EXPECT_EQ(history.find("Muted " + tag), std::string::npos) << "the switched-off notification was posted";
}

}  // namespace
}  // namespace notifications
