#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "platform/audio_io/audio_io.h"

namespace audio::devices {

// A device's direction (not the recording's Microphone/System side).
enum class DeviceType { Input = 0, Output = 1 };

// One device as the rest of the system names it: the layer's name and a direction.
struct AudioDevice {
  std::string name;
  DeviceType device_type = DeviceType::Input;

  // Parses "<name> (input)" / "<name> (output)".
  static std::expected<AudioDevice, std::string> from_name(std::string_view text);
  std::string to_text() const;  // the name, a blank and "(input)" or "(output)"
  bool operator==(const AudioDevice&) const = default;
};

core::OrderedJson to_json(const AudioDevice& device);

struct ResolvedDevice {
  platform::audio_io::DeviceInfo device;
  platform::audio_io::StreamConfig config;
};

// The layer's device of that name and direction (the first one) with its default configuration.
std::expected<ResolvedDevice, std::string> get_device_and_config(const AudioDevice& device);
std::expected<ResolvedDevice, std::string> get_device_and_config(platform::audio_io::Host& host,
                                                                 const AudioDevice& device);

}  // namespace audio::devices
