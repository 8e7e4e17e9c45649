/*
 * Describes the default output device by matching fragments of its lowercased name, and adds the
 * sample rate when the device reports one. get_active_audio_output asks the host and passes name
 * and rate to describe_output, which needs no device and works on any name.
 */
#include "audio/devices/playback_monitor.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"

namespace audio::devices {
namespace {
constexpr std::string_view kTarget = "app_lib::audio::playback_monitor";

bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string::npos; });
}
}  // namespace

core::OrderedJson to_json(const AudioOutputInfo& info) {
  core::OrderedJson out;
  out["device_name"] = info.device_name;
  out["is_bluetooth"] = info.is_bluetooth;
  // An unknown rate is written as null, so the key is present either way.
  out["sample_rate"] = info.sample_rate ? core::OrderedJson(*info.sample_rate) : core::OrderedJson(nullptr);
  out["device_type"] = info.device_type;
  return out;
}

AudioOutputInfo describe_output(const std::string& name, std::optional<std::uint32_t> sample_rate) {
  const std::string folded = core::text::ascii_lower(name);
  AudioOutputInfo info{name, false, sample_rate, "Unknown"};
  // Independent of the type below: "Wireless Headphones" is Bluetooth and Headphones, while
  // "Wireless Dock" is Bluetooth and Unknown.
  info.is_bluetooth =
      contains_any(folded, {"airpods", "bluetooth", "wireless", "wh-", "beats", "bose", "jabra", "jbl", "anker"});
  // Tested first, so a name holding both "display" and "headphone" becomes Speaker.
  if (contains_any(folded, {"speaker", "display"}))
    info.device_type = "Speaker";
  else if (contains_any(folded, {"headphone", "airpod", "earbud"}))
    info.device_type = "Headphones";
  return info;
}

std::expected<AudioOutputInfo, std::string> get_active_audio_output(platform::audio_io::Host& host) {
  auto device = host.default_output_device();
  // A failed query and a missing device give the same message.
  if (!device || !*device) return std::unexpected("No default output device found");
  auto config = host.default_output_config(**device);
  // A configuration that cannot be read only leaves the rate empty; the device is still described.
  auto info = describe_output((*device)->name.empty() ? "Unknown" : (*device)->name,
                              config ? std::optional(config->sample_rate) : std::nullopt);
  core::log::debug(kTarget, "Active output device: {} (Bluetooth: {}, Type: {}, Rate: {} Hz)", info.device_name,
                   info.is_bluetooth, info.device_type,
                   info.sample_rate ? fmt::format("Some({})", *info.sample_rate) : "None");
  return info;
}

}  // namespace audio::devices
