#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

// Rebuilding "audio.mp4" from the checkpoints an interrupted recording left in ".checkpoints".
namespace audio::storage::recovery {

struct AudioRecoveryStatus {
  std::string status;  // "none", "failed" or "success"
  std::uint32_t chunk_count = 0;
  double estimated_duration_seconds = 0;
  std::optional<std::string> audio_file_path;
  std::string message;
};
core::Json to_json(const AudioRecoveryStatus& status);

// The entries of `checkpoints_dir` whose extension is exactly "mp4", checkpoints in the order of their
// numbers (audio_chunk_999 before audio_chunk_1000), any other names after them by name.
std::expected<std::vector<std::filesystem::path>, std::string> list_checkpoint_files(
    const std::filesystem::path& checkpoints_dir);

std::expected<bool, std::string> has_audio_checkpoints(const std::filesystem::path& meeting_folder);
// The rate is not used: the estimate counts 30 seconds per checkpoint.
std::expected<AudioRecoveryStatus, std::string> recover_audio_from_checkpoints(
    const std::filesystem::path& meeting_folder, std::uint32_t sample_rate);
std::expected<void, std::string> cleanup_checkpoints(const std::filesystem::path& meeting_folder);

}  // namespace audio::storage::recovery
