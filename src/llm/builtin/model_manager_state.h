#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace app {
class AppHandle;
}

namespace summary::summary_engine {

class ModelManager;

// Filled by the start-up initialisation or on first use.
struct ModelManagerState {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<ModelManager> manager;
};

// Creates the model store on <data dir>/models/summary, scans it and installs it in ModelManagerState,
// replacing any store there.
std::expected<void, std::string> init_model_manager(app::AppHandle& app);
// The same, started once by the setup as a task of its own; on failure the slot stays empty and the first
// command that needs the store creates it.
std::expected<void, std::string> init_model_manager_at_startup(app::AppHandle& app);

// The model of the catalogue that suits a machine with this much memory.
std::string recommended_model(std::uint64_t physical_memory_bytes);

}  // namespace summary::summary_engine
