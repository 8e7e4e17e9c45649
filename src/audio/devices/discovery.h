#pragma once

#include <expected>
#include <string>
#include <vector>

#include "audio/devices/configuration.h"

namespace audio::devices {

std::expected<AudioDevice, std::string> default_input_device();
std::expected<AudioDevice, std::string> default_output_device();

// Inputs, then outputs whose name does not contain "speakers", in the layer's order.
std::expected<std::vector<AudioDevice>, std::string> configure_linux_audio(platform::audio_io::Host& host);

// The direction-aware list followed by every other named device as an output, each name once.
std::expected<std::vector<AudioDevice>, std::string> list_audio_devices(platform::audio_io::Host& host);
std::expected<std::vector<AudioDevice>, std::string> list_audio_devices();

// Opens the default microphone for half a second; true when it could be started.
bool trigger_audio_permission(platform::audio_io::Host& host);
bool trigger_audio_permission();

}  // namespace audio::devices
