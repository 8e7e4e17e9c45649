#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/import/batch.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// A saved meeting transcribed again from the audio in its folder, with a newly chosen engine, model and
// language; its transcript rows and two folder files are replaced, nothing else of the meeting changes.
namespace audio::import {

// One re-transcription at a time, independent of import and recording.
inline std::atomic<bool> RETRANSCRIPTION_IN_PROGRESS{false};
inline std::atomic<bool> RETRANSCRIPTION_CANCELLED{false};

struct RetranscriptionArgs {
  std::string meeting_id;
  std::string meeting_folder_path;  // what the interface sent; the meeting's row decides
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> provider;
};

struct RetranscriptionResult {
  std::string meeting_id;
  std::uint64_t segments_count = 0;
  double duration_seconds = 0;
  std::optional<std::string> language;
};

// The Whisper model a re-transcription loads when it names none: the stored one only when the stored choice
// is Whisper; another stored provider is refused.
std::expected<std::string, std::string> retranscription_whisper_model(const std::optional<StoredChoice>& stored);
// The Parakeet model it looks for first when it names none (replaced by an installed one when missing).
std::string retranscription_parakeet_candidate(const std::optional<StoredChoice>& stored);

// The meeting's audio: the usual names first, then any file of an importable format.
std::expected<std::filesystem::path, std::string> find_audio_file(const std::filesystem::path& folder);

// Creates "metadata.json" with the re-transcription's keys, or marks an existing one completed; every
// object's keys come back sorted.
std::expected<void, std::string> write_retranscription_metadata(const std::filesystem::path& folder,
                                                                std::string_view meeting_id,
                                                                std::string_view audio_file, double duration_seconds);

// The command: takes the slot and starts the job on the blocking pool.
std::expected<core::Json, std::string> start_retranscription(app::AppHandle& app, RetranscriptionArgs args);

}  // namespace audio::import
