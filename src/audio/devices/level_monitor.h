#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"

namespace audio::devices {

struct AudioLevelData {
  std::string device_name;
  std::string device_type = "input";
  float rms_level = 0;
  float peak_level = 0;
  bool is_active = false;
};

core::OrderedJson to_json(const AudioLevelData& level);
core::OrderedJson level_update_json(std::uint64_t timestamp_ms, const AudioLevelData& level);
core::OrderedJson level_update_json(std::uint64_t timestamp_ms, const std::vector<AudioLevelData>& levels);

// Measures one block (frames averaged over channels) into `level`.
void update_level(std::span<const float> block, std::uint16_t channels, std::mutex& lock, AudioLevelData& level);

// The system audio a running recording captures, measured block by block by its capture (mono, any rate):
// while it keeps arriving the level monitor reports it as the "output" entry instead of a stream of its own.
void publish_system_audio_level(const std::string& device_name, std::span<const float> mono);
// The published level when a block arrived within the last second.
std::optional<AudioLevelData> recent_system_audio_level();

// The settings page's microphone test: one thread in the process, an "audio-levels" payload every 100 ms.
// Beside the microphone's entry each payload carries one "output" entry for the system audio: the running
// recording's captured stream when there is one, else the default output's own monitor stream, which the
// monitor opens when it can (without one the payload holds the microphone alone).
namespace level_monitor {
using Emitter = std::function<std::expected<void, std::string>(const core::Json& payload)>;

bool is_monitoring();  // IS_MONITORING
std::expected<void, std::string> start_monitoring(Emitter emit, const std::vector<std::string>& device_names);
std::expected<void, std::string> stop_monitoring();
}  // namespace level_monitor

}  // namespace audio::devices
