/*
 * Opens the application's database at start-up or, when the data directory holds no database file,
 * creates nothing and schedules a delayed event for the windows. While an existing file is being
 * opened, a StartupProgress receives the migrations' reports through its observer and passes them
 * on from its own thread; the two sides meet in a stage and a fraction kept under one mutex. A
 * failed open becomes a managed state instead of an error return, so start-up goes on.
 */
#include "database/setup.h"

#include <sys/stat.h>

#include <asio/steady_timer.hpp>
#include <cmath>
#include <optional>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "database/manager.h"

namespace database::setup {
namespace {

constexpr const char* kTarget = "app_lib::database::setup";

// Sent once, a fixed half second after start-up, whatever the windows are doing.
void schedule_first_launch_notice(app::AppHandle& app) {
  auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(), kFirstLaunchNoticeDelay);
  // The handler holds the timer's shared_ptr because destroying the timer would cancel the wait;
  // app is held by reference and has to outlive it.
  timer->async_wait([timer, &app](const std::error_code& ec) {
    if (ec) return;  // the runtime is stopping
    app.emit(kFirstLaunchEvent, nullptr);
    core::log::info(kTarget, "Emitted first-launch-detected after delay");
  });
}

// Thousandths are all a bar shows.
double rounded(double fraction) { return std::round(fraction * 1000.0) / 1000.0; }

}  // namespace

StartupProgress::StartupProgress(app::AppHandle& app)
    : app_(app),
      observer_([this](const MigrationProgress& progress) {
        std::lock_guard lock(mutex_);
        stage_ = progress.stage;
        fraction_ = progress.fraction;
      }),
      thread_([this](std::stop_token stop) { run(stop); }) {}

// Once the thread is joined nothing else writes spoke_, so it is read without the lock, and the
// closing event cannot be overtaken by a late progress report.
StartupProgress::~StartupProgress() {
  thread_.request_stop();
  thread_.join();
  if (spoke_) app_.emit(kStartupProgressEvent, core::Json{{"fraction", 1.0}, {"stage", kStageReady}});
}

void StartupProgress::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (auto wait = kStartupProgressFirst;; wait = kStartupProgressInterval) {
    // The predicate is constantly false, so the wait ends by time-out or by a stop request, which
    // cuts it short: reports go out after about 1000, 1250 and 1500 ms.
    wake_.wait_for(lock, stop, wait, [] { return false; });
    if (stop.stop_requested()) return;
    const core::Json payload{{"fraction", rounded(fraction_)}, {"stage", stage_}};
    spoke_ = true;
    // Emitting without the lock keeps a slow delivery from blocking the observer, and with it the
    // migration; the payload was built beforehand.
    lock.unlock();
    app_.emit(kStartupProgressEvent, payload);
    lock.lock();
  }
}

bool database_file_exists(const std::filesystem::path& data_dir) {
  struct stat info {};
  return ::stat((data_dir / kDatabaseFileName).c_str(), &info) == 0;
}

std::expected<void, std::string> initialize_database_on_startup(app::AppHandle& app) {
  const std::filesystem::path data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected("failed to get app data dir");

  if (!database_file_exists(data_dir)) {
    core::log::info(kTarget, "First launch detected - will notify window when ready");
    schedule_first_launch_notice(app);
    return {};
  }

  std::optional<StartupProgress> progress(std::in_place, app);
  auto manager = DatabaseManager::new_from_data_dir(data_dir, {}, LegacyCopy::required, progress->observer());
  // Comes after the open because the observer belongs to this object, and runs on failure too, so
  // the reports end either way.
  progress.reset();
  if (!manager) {
    const std::string text = "Failed to initialize database: " + manager.error().text() + " (the file " +
                             (data_dir / kDatabaseFileName).string() + " was left unchanged)";
    core::log::error(kTarget, "{}", text);
    app.states().manage(std::make_shared<StartupFailure>(StartupFailure{text}));
    return {};
  }
  register_app_state(app, std::move(*manager));
  core::log::info(kTarget, "Database initialized successfully");
  return {};
}

}  // namespace database::setup
