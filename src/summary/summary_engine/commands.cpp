/*
 * Builds the model store at startup and publishes it to the other commands through
 * ModelManagerState; each failing step ends the run with an error text and publishes nothing.
 */
#include "summary/summary_engine/commands.h"

#include <mutex>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/paths.h"
#include "summary/summary_engine/model_manager.h"
#include "summary/summary_engine/model_manager_state.h"

namespace summary::summary_engine::commands {
namespace {

constexpr const char* kTarget = "app_lib::summary::summary_engine::commands";

}  // namespace

std::expected<void, std::string> init_model_manager_at_startup(app::AppHandle& app) {
  const auto data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected(std::string("Failed to get app data dir: no data folder is known"));
  auto manager = ModelManager::new_with_models_dir(data_dir / "models" / "summary");
  if (!manager) return std::unexpected("Failed to create ModelManager: " + manager.error());
  // init creates the folder and scans the disk before the state is locked, so commands waiting on
  // that lock are not held up by the scan.
  if (auto ready = (*manager)->init(); !ready)
    return std::unexpected("Failed to initialize ModelManager: " + ready.error());

  auto state = app.states().get<ModelManagerState>();
  if (!state)
    return std::unexpected(std::string("Failed to initialize ModelManager: ModelManagerState is not registered"));
  {
    // The manager pointer is only to be touched under this mutex, because commands may fill or
    // read the slot at the same time.
    std::lock_guard lock(*state->lock);
    state->manager = std::move(*manager);
  }
  core::log::info(kTarget, "ModelManager initialized at startup");
  return {};
}

}  // namespace summary::summary_engine::commands
