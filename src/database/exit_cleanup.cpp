#include "database/exit_cleanup.h"

#include "core/log.h"
#include "database/manager.h"

namespace database {
namespace {

constexpr const char* kTarget = "app_lib";
// An operation that never gives its connection back must not keep the process from ending.
constexpr std::chrono::seconds kConnectionWaitLimit{10};

}  // namespace

void cleanup_on_exit(app::AppHandle& app) {
  auto state = app_state(app);
  if (!state) {
    core::log::warn(kTarget, "AppState not available for database cleanup (likely first launch)");
    return;
  }
  core::log::info(kTarget, "Starting database cleanup...");
  state->db_manager.cleanup(kConnectionWaitLimit);
  core::log::info(kTarget, "Database cleanup completed successfully");
}

}  // namespace database
