#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/command.h"
#include "core/json.h"

namespace whisper_engine {

// Splits samples into consecutive chunks of `chunk_duration_ms` (30 s when absent); the last may be shorter.
core::Json prepare_audio_chunks(const std::vector<double>& samples, std::uint32_t sample_rate,
                                std::optional<double> chunk_duration_ms);

void register_parallel_commands(app::CommandRegistry& registry);

}  // namespace whisper_engine
