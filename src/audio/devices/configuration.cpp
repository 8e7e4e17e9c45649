/*
 * Converts devices between the text form, the JSON form and the name-and-direction pair, and looks
 * such a pair up in the audio layer. A stored name parsed by from_name can go straight into
 * get_device_and_config, which searches the list of that direction and adds the default stream
 * configuration. Failures come back as text, with nothing thrown here on purpose.
 */
#include "audio/devices/configuration.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"

namespace audio::devices {

namespace {

// Works on the view until the end, so the caller's text stays untouched; the trim then drops the
// blank that stood before the suffix.
std::string strip_suffix(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(core::text::trim(text));
}

}  // namespace

// The direction must be the last thing in the text: "USB Mic (input)" gives the name "USB Mic" and
// Input, while a bare "USB Mic" is an error, not a default direction.
std::expected<AudioDevice, std::string> AudioDevice::from_name(std::string_view text) {
  if (core::text::is_blank(text)) return std::unexpected("Device name cannot be empty");
  std::string folded = core::text::ascii_lower(text);
  if (folded.ends_with("(input)")) return AudioDevice{strip_suffix(text, "(input)"), DeviceType::Input};
  if (folded.ends_with("(output)")) return AudioDevice{strip_suffix(text, "(output)"), DeviceType::Output};
  return std::unexpected("Device type (input/output) not specified in the name");
}

std::string AudioDevice::to_text() const {
  return name + (device_type == DeviceType::Input ? " (input)" : " (output)");
}

core::OrderedJson to_json(const AudioDevice& device) {
  core::OrderedJson out;
  out["name"] = device.name;
  out["device_type"] = device.device_type == DeviceType::Input ? "Input" : "Output";
  return out;
}

std::expected<ResolvedDevice, std::string> get_device_and_config(platform::audio_io::Host& host,
                                                                 const AudioDevice& device) {
  const bool output = device.device_type == DeviceType::Output;
  auto list = output ? host.output_devices() : host.input_devices();
  if (!list) return std::unexpected(list.error());
  // The match is exact, including case, and the device is copied into the result because the list
  // ends with this call.
  auto found = std::find_if(list->begin(), list->end(), [&](const auto& d) { return d.name == device.name; });
  if (found == list->end()) return std::unexpected(fmt::format("Device not found: {}", device.name));
  if (output) {
    auto config = host.default_output_config(*found);
    if (!config) return std::unexpected(fmt::format("Failed to get output config: {}", config.error()));
    return ResolvedDevice{*found, *config};
  }
  auto config = host.default_input_config(*found);
  if (!config) return std::unexpected(fmt::format("Failed to get default input config: {}", config.error()));
  return ResolvedDevice{*found, *config};
}

std::expected<ResolvedDevice, std::string> get_device_and_config(const AudioDevice& device) {
  auto host = platform::audio_io::default_host();
  if (!host) return std::unexpected(host.error());
  return get_device_and_config(**host, device);
}

}  // namespace audio::devices
