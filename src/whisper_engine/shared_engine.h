#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "whisper_engine/whisper_engine.h"

namespace app {
class AppHandle;
}

// The process-wide Whisper engine and models folder, its biases and the readiness checks.
namespace whisper_engine {

inline constexpr const char* kNotInitialized = "Whisper engine not initialized";

// Setup: stores "<app data>/models" (created when missing) as the models folder. Call before the start-up
// task.
void set_models_directory(app::AppHandle& app);
std::optional<std::filesystem::path> get_models_directory();

// Creates the one engine when there is none; never replaces it.
std::expected<void, std::string> whisper_init();
// The start-up task's body: whisper_init, its failure only logged.
void whisper_startup_task();
std::shared_ptr<WhisperEngine> engine();

std::expected<std::vector<ModelInfo>, std::string> discover_models_standalone();

void reset_whisper_auto_language();
void set_whisper_context_bias(const std::optional<std::string>& context);
void set_whisper_vocabulary_bias(const std::optional<std::string>& vocabulary);

// The readiness check: some model loaded, its name answered.
std::expected<std::string, std::string> validate_model_ready();

// The stored choice of transcription provider and model, as the readiness check reads it; the assembly
// sets the reader (the settings' transcript configuration). Nothing configured: no record.
struct TranscriptChoice {
  std::string provider;
  std::string model;
};
using TranscriptConfigReader =
    std::function<std::expected<std::optional<TranscriptChoice>, std::string>(app::AppHandle&)>;
void set_transcript_config_reader(TranscriptConfigReader reader);

// The readiness check of live transcription: prefers the configured local Whisper model and reports its
// stages as "model-loading-status" events.
std::expected<std::string, std::string> whisper_validate_model_ready_with_config(app::AppHandle& app);

namespace testing {
// Empties both process-wide slots, so each test starts as a fresh process does.
void reset_process_state();
void set_models_directory_path(std::optional<std::filesystem::path> dir);
}  // namespace testing

}  // namespace whisper_engine
