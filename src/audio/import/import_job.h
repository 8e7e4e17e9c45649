#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "audio/import/batch.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// An audio or video file on disk turned into a new meeting: folder, transcript rows and folder files.
namespace audio::import {

// One import (file or link) at a time; the cancel flag is read at the job's check points.
inline std::atomic<bool> IMPORT_IN_PROGRESS{false};
inline std::atomic<bool> IMPORT_CANCELLED{false};

struct ImportArgs {
  std::string source_path;
  std::string title;
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> provider;  // "parakeet", "customEndpoint", anything else: Whisper
};

struct ImportResult {
  std::string meeting_id;
  std::string title;
  std::uint64_t segments_count = 0;
  double duration_seconds = 0;
};

bool is_import_cancelled();

// The model an import loads when it names none, from the stored transcription choice (the Parakeet one is
// then replaced by an installed model when it is not installed).
std::string import_default_model(EngineKind kind, const std::optional<StoredChoice>& stored);

// Holds the import slot from a successful take until destroyed.
class ImportSlot {
 public:
  // None when another import holds the slot.
  static std::optional<ImportSlot> take();
  ImportSlot(ImportSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  ImportSlot& operator=(ImportSlot&&) = delete;
  ~ImportSlot();

 private:
  ImportSlot() = default;
  bool held_ = true;
};

// The job under a slot its caller holds: the pipeline, the model's unload, then "import-complete" or
// "import-error".
std::expected<ImportResult, std::string> import_guarded(app::AppHandle& app, const ImportArgs& args);

// The command: takes the slot and starts the job on the blocking pool.
std::expected<core::Json, std::string> start_import_audio(app::AppHandle& app, ImportArgs args);

}  // namespace audio::import
