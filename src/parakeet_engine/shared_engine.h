#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {
class AppHandle;
}

// The process-wide Parakeet engine, its models folder and the readiness checks.
namespace parakeet_engine {

class ParakeetEngine;  // parakeet_engine.h; not included here so that callers need no ONNX Runtime headers

inline constexpr const char* kNoEngine = "Parakeet engine not initialized";

// Start-up: stores <app data>/models (created when missing) as the base models folder.
void set_models_directory(app::AppHandle& app);
// Same, for a given base folder (tests, and set_models_directory itself).
void set_models_directory_to(const std::filesystem::path& base);
std::optional<std::filesystem::path> get_models_directory();

// Creates the shared engine once.
std::expected<void, std::string> parakeet_init();
std::shared_ptr<ParakeetEngine> engine();
std::expected<bool, std::string> parakeet_has_available_models();
// Whether a model download runs now.
bool parakeet_download_in_progress();
// Spawned by the setup right after set_models_directory: parakeet_init, failures only logged.
void startup_task();

// The stored transcription choice (provider, model); absent when nothing is stored.
struct TranscriptChoice {
  std::string provider;
  std::string model;
};
using TranscriptConfigReader =
    std::function<std::expected<std::optional<TranscriptChoice>, std::string>(app::AppHandle&)>;
// The settings reader the readiness check uses; until set, no configured model (first installed Int8 model).
void set_transcript_config_reader(TranscriptConfigReader reader);
// The tray refresh started when a download begins and after it has ended; until set, nothing is refreshed.
void set_tray_refresh(std::function<void(app::AppHandle&)> refresh);
// Runs that refresh on the blocking pool, a moment after a download has begun or ended.
void refresh_tray_after_download(app::AppHandle& app);

// The readiness check: the loaded model, or the first installed one (Int8 first) loaded; its name answered.
std::expected<std::string, std::string> validate_model_ready();

// The readiness check of live transcription: loads the configured (or first installed) model and answers
// its name, with "model-loading-status" events.
std::expected<std::string, std::string> parakeet_validate_model_ready_with_config(app::AppHandle& app);

// Tests only: forgets the engine and the models folder.
void reset_for_tests();

}  // namespace parakeet_engine
