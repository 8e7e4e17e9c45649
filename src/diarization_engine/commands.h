#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace app {
class AppHandle;
}

// Start-up hooks of speaker diarization. The engine itself is not part of this build: the models folder is
// real, creating the engine reports that it is unavailable, restoring its settings has nothing to restore.
namespace diarization_engine::commands {

void set_models_directory(app::AppHandle& app);
std::optional<std::filesystem::path> models_directory();
std::expected<void, std::string> diarization_init();
void restore_settings(app::AppHandle& app);

}  // namespace diarization_engine::commands
