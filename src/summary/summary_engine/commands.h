#pragma once

#include <expected>
#include <string>

namespace app {
class AppHandle;
}

namespace summary::summary_engine::commands {

// Creates the model store on <data dir>/models/summary, scans it and installs it in ModelManagerState.
// Started once by the setup as a task of its own; on failure the slot stays empty and the first command that
// needs the store creates it.
std::expected<void, std::string> init_model_manager_at_startup(app::AppHandle& app);

}  // namespace summary::summary_engine::commands
