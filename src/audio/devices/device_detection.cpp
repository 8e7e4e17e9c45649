/*
 * Decides whether an input device is wired or Bluetooth by trying sources in falling order of
 * trust. The transport reported by the audio layer wins; after it come name patterns, and last the
 * length of the buffer in time. The first source that decides ends the search, so the order of the
 * blocks is part of the result. When none decides, the kind is Unknown, which the log describes as
 * Bluetooth-like settings.
 */
#include "audio/devices/device_detection.h"

#include <string>

#include "core/log.h"
#include "core/text.h"

namespace audio::devices {

namespace {
constexpr std::string_view kTarget = "app_lib::audio::device_detection";

// What the layer's transport property says; nothing when it does not decide.
std::optional<InputDeviceKind> by_transport(platform::audio_io::Host* host, std::string_view name) {
  if (!host) return std::nullopt;
  auto list = host->devices();
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    // Only the first device of that name is consulted; if its bus is absent or not one of the
    // values below, the search ends and the name patterns take over.
    if (d.name != name) continue;
    auto bus = d.properties.find("device.bus");
    std::string value = bus == d.properties.end() ? "" : bus->second;
    if (value == "usb") {
      core::log::info(kTarget, "✅ PulseAudio: USB detected for '{}'", name);
      return InputDeviceKind::Wired;
    }
    // Built-in buses count as wired just as USB does; only the log line differs.
    if (value == "pci" || value == "platform" || value == "isa") {
      core::log::info(kTarget, "✅ PulseAudio: Built-in detected for '{}'", name);
      return InputDeviceKind::Wired;
    }
    if (value == "bluetooth") {
      core::log::info(kTarget, "✅ PulseAudio: Bluetooth detected for '{}'", name);
      return InputDeviceKind::Bluetooth;
    }
    core::log::debug(kTarget, "PulseAudio: Unknown transport type for '{}': {:?}", name, value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const char* to_string(InputDeviceKind kind) {
  switch (kind) {
    case InputDeviceKind::Wired:
      return "Wired";
    case InputDeviceKind::Bluetooth:
      return "Bluetooth";
    case InputDeviceKind::Unknown:
      return "Unknown";
  }
  // Reached only by a value outside the enumeration, as the switch covers the three named kinds.
  return "Unknown";
}

InputDeviceKind detect_input_device_kind(platform::audio_io::Host* host, std::string_view name,
                                         std::uint32_t buffer_size, std::uint32_t sample_rate) {
  core::log::info(kTarget, "🔍 Detecting device type for: '{}'", name);
  if (auto kind = by_transport(host, name)) return *kind;
  // Lowered once because the patterns below are all lower case and find() is case-sensitive.
  const std::string folded = core::text::ascii_lower(name);
  // The first entry is contained in the other two, so it is the one that matches and is logged for
  // any of these names.
  for (std::string_view p : {"airpods", "airpods pro", "airpods max"})
    if (folded.find(p) != std::string::npos) {
      core::log::info(kTarget, "🎧 Tier 1 Bluetooth pattern matched: '{}' (pattern: '{}')", name, p);
      return InputDeviceKind::Bluetooth;
    }
  for (std::string_view p : {"bluetooth", "wh-1000xm", "quietcomfort", "freebuds", "galaxy buds", "surface headphones",
                             "beats", "jabra", "plantronics"})
    if (folded.find(p) != std::string::npos) {
      core::log::info(kTarget, "🎧 Tier 2 Bluetooth pattern matched: '{}' (pattern: '{}')", name, p);
      return InputDeviceKind::Bluetooth;
    }
  // The blank beside "bt" keeps the letters inside a word such as "subtle" from matching.
  for (std::string_view p : {"bt ", " bt", "wireless"})
    if (folded.find(p) != std::string::npos) {
      core::log::warn(kTarget, "⚠️ Tier 3 Bluetooth pattern matched: '{}' (pattern: '{}') - lower confidence", name,
                      p);
      return InputDeviceKind::Bluetooth;
    }
  // Tested after the Bluetooth patterns, so "Monitor of Jabra" has already been taken as
  // Bluetooth, while "Monitor of Built-in Audio" ends here as Wired.
  for (std::string_view p : {"blackhole", "vb-audio", "virtual", "loopback", "monitor"})
    if (folded.find(p) != std::string::npos) {
      core::log::info(kTarget, "🔌 Virtual audio device detected: '{}' (pattern: '{}') - treating as Wired", name, p);
      return InputDeviceKind::Wired;
    }
  // A zero in either value means there is no latency to judge, and the check also keeps the
  // division from having a zero divisor.
  if (buffer_size != 0 && sample_rate != 0) {
    // Buffer length in milliseconds: 4096 frames at 48000 Hz are about 85.3 and count as
    // Bluetooth, 512 are about 10.7 and count as Wired. 1024 give about 21.3, which lies in the
    // undecided range from 20 to 50, both ends included.
    double latency = static_cast<double>(buffer_size) / static_cast<double>(sample_rate) * 1000.0;
    if (latency > 50.0) {
      core::log::warn(kTarget, "⚠️ High buffer latency detected: {:.2}ms (buffer_size={}, sample_rate={})", latency,
                      buffer_size, sample_rate);
      core::log::warn(kTarget, "   Treating as Bluetooth device (buffer size heuristic)");
      return InputDeviceKind::Bluetooth;
    }
    if (latency < 20.0) {
      core::log::debug(kTarget, "✓ Low buffer latency: {:.2}ms - likely wired device", latency);
      return InputDeviceKind::Wired;
    }
    core::log::debug(
        kTarget, "⚠️ Ambiguous buffer latency: {:.2}ms - cannot determine device type from buffer size", latency);
  }
  core::log::warn(
      kTarget, "⚠️ Could not determine device type for '{}', using conservative (Bluetooth-like) settings", name);
  return InputDeviceKind::Unknown;
}

InputDeviceKind detect_input_device_kind(std::string_view name, std::uint32_t buffer_size, std::uint32_t sample_rate) {
  auto host = platform::audio_io::default_host();
  // Without a host the transport step is skipped and the name and latency still decide. The local
  // host keeps the raw pointer valid for the whole call.
  return detect_input_device_kind(host ? host->get() : nullptr, name, buffer_size, sample_rate);
}

}  // namespace audio::devices
