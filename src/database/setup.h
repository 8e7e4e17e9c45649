#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "database/migrations.h"

namespace app {
class AppHandle;
}

namespace database::setup {

// Once per process, in the setup step. When "velmorin.sqlite" exists in the application data directory it
// is opened and AppState is registered before this returns; otherwise nothing is created and
// "first-launch-detected" is emitted to every window 500 ms later. A file that exists but cannot be opened
// (damaged, not a database, unreadable) is left exactly as it is: the failure is kept as a StartupFailure
// state, which check_first_launch answers, and the process goes on so the window can say so.
std::expected<void, std::string> initialize_database_on_startup(app::AppHandle& app);

// Why the existing database could not be opened at start, with the file's path.
struct StartupFailure {
  std::string text;
};

inline constexpr std::chrono::milliseconds kFirstLaunchNoticeDelay{500};
inline constexpr const char* kFirstLaunchEvent = "first-launch-detected";

inline constexpr const char* kStartupProgressEvent = "startup-progress";
inline constexpr std::string_view kStageOpening = "opening-database";
inline constexpr std::string_view kStageReady = "ready";
inline constexpr std::chrono::milliseconds kStartupProgressFirst{1000};
inline constexpr std::chrono::milliseconds kStartupProgressInterval{250};

// Tells every window, while the database is opened and brought up to date for longer than a second, what that
// is doing and how far it is: "startup-progress" {"fraction": 0 to 1, "stage": "opening-database" or a
// migration's stage}, first after a second, then each interval, unchanged or not, so that a page that loads
// meanwhile knows at once. Once anything was said, the end (destruction) says {"fraction": 1, "stage": "ready"}.
class StartupProgress {
 public:
  explicit StartupProgress(app::AppHandle& app);
  ~StartupProgress();
  StartupProgress(const StartupProgress&) = delete;
  StartupProgress& operator=(const StartupProgress&) = delete;

  // What the migrations report goes here; valid while this object lives.
  const MigrationObserver& observer() const { return observer_; }

 private:
  void run(std::stop_token stop);

  app::AppHandle& app_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::string_view stage_ = kStageOpening;  // the stages are constants that outlive every run
  double fraction_ = 0;
  bool spoke_ = false;
  MigrationObserver observer_;
  std::jthread thread_;  // last: starts after and stops before what it uses
};

// The existence test shared with check_first_launch: metadata readable, links followed.
bool database_file_exists(const std::filesystem::path& data_dir);

}  // namespace database::setup
