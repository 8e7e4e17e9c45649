#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/audio_io/audio_io.h"

namespace audio::devices {

struct AudioOutputInfo {
  std::string device_name;
  bool is_bluetooth = false;
  std::optional<std::uint32_t> sample_rate;
  std::string device_type;  // "Speaker", "Headphones" or "Unknown"
};

core::OrderedJson to_json(const AudioOutputInfo& info);

// The default output device, classified by its name.
std::expected<AudioOutputInfo, std::string> get_active_audio_output(platform::audio_io::Host& host);
AudioOutputInfo describe_output(const std::string& name, std::optional<std::uint32_t> sample_rate);

}  // namespace audio::devices
