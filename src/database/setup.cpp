#include "database/setup.h"

#include <sys/stat.h>

#include <asio/steady_timer.hpp>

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
  timer->async_wait([timer, &app](const std::error_code& ec) {
    if (ec) return;  // the runtime is stopping
    app.emit(kFirstLaunchEvent, nullptr);
    core::log::info(kTarget, "Emitted first-launch-detected after delay");
  });
}

}  // namespace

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

  auto manager = DatabaseManager::new_from_data_dir(data_dir);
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
