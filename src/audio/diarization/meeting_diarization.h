#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/command.h"

namespace app {
class AppHandle;
}
namespace database {
class Pool;
}

// Finds the speakers of a stored meeting and writes speaker labels onto its transcript segments.
namespace audio::diarization {

// The meeting folder's audio: its own recordings first, then the names and formats an import leaves.
std::expected<std::filesystem::path, std::string> find_meeting_audio(const std::filesystem::path& folder);

// The number of segments whose speaker was written (0 when diarization is switched off).
std::expected<std::uint64_t, std::string> diarization_run_for_meeting(app::AppHandle& app, database::Pool& pool,
                                                                      const std::string& meeting_id,
                                                                      std::optional<std::uint32_t> num_speakers,
                                                                      std::optional<float> threshold);

void register_meeting_diarization_commands(app::CommandRegistry& registry);

}  // namespace audio::diarization
