#pragma once

#include <cstdint>
#include <string_view>

#include "platform/audio_io/audio_io.h"

namespace audio::devices {

enum class InputDeviceKind { Wired = 0, Bluetooth = 1, Unknown = 2 };

const char* to_string(InputDeviceKind kind);

// Transport of the layer first (device.bus), then name patterns, then buffer latency. Never fails.
InputDeviceKind detect_input_device_kind(std::string_view name, std::uint32_t buffer_size, std::uint32_t sample_rate);
InputDeviceKind detect_input_device_kind(platform::audio_io::Host* host, std::string_view name,
                                         std::uint32_t buffer_size, std::uint32_t sample_rate);

}  // namespace audio::devices
