#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "diarization_engine/engine.h"

namespace app {
class AppHandle;
}

// The process-wide diarization engine, its models folder, the enabled switch and the persisted choices in
// "parvolen.json".
namespace diarization_engine {

inline constexpr const char* kStoreFile = "parvolen.json";
inline constexpr const char* kNoEngine = "Diarization engine not initialized";

// Start-up: <app data>/models, created when missing ("Failed to get app data dir" stops the process).
void set_models_directory(app::AppHandle& app);
void set_models_directory_to(const std::filesystem::path& base);
std::optional<std::filesystem::path> get_models_directory();

// Creates the engine on <models>/diarization once; later calls succeed without another.
std::expected<void, std::string> diarization_init();
std::shared_ptr<DiarizationEngine> current_engine();

// The enabled switch, read by every meeting run.
bool diarization_enabled();
void set_diarization_enabled(bool enabled);

// The persisted selection ("diarization_selected_model"); none when absent, not a string or unreadable.
std::optional<std::string> get_selected_model();
void save_selected_model(const std::string& model_id);

// Downloads a model as the download command does, with its progress, complete and error events.
std::expected<void, std::string> download_model_with_events(app::AppHandle& app, const std::string& model_id);

// The start-up task: the engine, the switch and the selection restored, then the one-time switch to the
// default model in a task of its own (which the returned future tracks, for tests).
void startup_task(app::AppHandle& app);
void restore_settings(app::AppHandle& app);

// Tests: forgets the engine, the folder, the switch and waits for a running default-model switch.
void reset_for_tests();
// Tests: waits until the default-model switch started by restore_settings has ended.
void wait_for_default_migration();

}  // namespace diarization_engine
