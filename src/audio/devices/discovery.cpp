/*
 * Lists the audio devices as name-and-direction pairs, finds the defaults, and probes microphone
 * access by opening a real stream. The variants without a host argument open the default host and
 * pass it on, so the work itself can run against any host. Listing goes through
 * configure_linux_audio first and is then completed from the host's full list.
 */
#include "audio/devices/discovery.h"

#include <algorithm>
#include <thread>

#include "core/log.h"
#include "core/text.h"

namespace audio::devices {
namespace aio = platform::audio_io;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::devices::discovery";

std::expected<AudioDevice, std::string> default_device(bool input) {
  auto host = aio::default_host();
  if (!host) return std::unexpected(host.error());
  auto device = input ? (*host)->default_input_device() : (*host)->default_output_device();
  if (!device) return std::unexpected(device.error());
  // The query can succeed and still hold no device; that case gets its own text, separate from a
  // host or query failure.
  if (!*device) return std::unexpected(input ? "No default input device found" : "No default output device found");
  return AudioDevice{(*device)->name, input ? DeviceType::Input : DeviceType::Output};
}
}  // namespace

std::expected<AudioDevice, std::string> default_input_device() { return default_device(true); }
std::expected<AudioDevice, std::string> default_output_device() { return default_device(false); }

// Inputs come before outputs, and a failure of either query fails the whole list. A device that
// appears in both queries yields two entries, one per direction, unless its output is left out for
// having "speakers" in its name, in any case.
std::expected<std::vector<AudioDevice>, std::string> configure_linux_audio(aio::Host& host) {
  auto inputs = host.input_devices();
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = host.output_devices();
  if (!outputs) return std::unexpected(outputs.error());
  std::vector<AudioDevice> list;
  for (const auto& d : *inputs) list.push_back({d.name, DeviceType::Input});
  for (const auto& d : *outputs)
    if (core::text::ascii_lower(d.name).find("speakers") == std::string::npos)
      list.push_back({d.name, DeviceType::Output});
  return list;
}

std::expected<std::vector<AudioDevice>, std::string> list_audio_devices(aio::Host& host) {
  auto list = configure_linux_audio(host);
  if (!list) return list;
  auto all = host.devices();
  // The full list is only a supplement, so its failure leaves the result gathered so far and is
  // not reported.
  if (!all) return list;
  for (const auto& d : *all) {
    // Compared by name alone: a device already listed as an input is not added again as an output.
    // Names added in this loop count as known too, so duplicates in the full list enter once.
    bool known = std::any_of(list->begin(), list->end(), [&](const AudioDevice& e) { return e.name == d.name; });
    if (!known) list->push_back({d.name, DeviceType::Output});
  }
  return list;
}

std::expected<std::vector<AudioDevice>, std::string> list_audio_devices() {
  auto host = aio::default_host();
  if (!host) return std::unexpected(host.error());
  return list_audio_devices(**host);
}

// Walks through the steps of a recording, from default device to running stream, and answers false
// at the first that fails. The reason goes only to the log, since the caller gets no error text.
bool trigger_audio_permission(aio::Host& host) {
  auto device = host.default_input_device();
  if (!device || !*device) {
    core::log::info(kTarget, "[trigger_audio_permission] No default input device found - permission likely denied");
    return false;
  }
  auto config = host.default_input_config(**device);
  if (!config) {
    core::log::info(kTarget, "[trigger_audio_permission] Failed to get input config: {} - permission likely denied",
                    config.error());
    return false;
  }
  // Only the sample format is changed on the copy; the rest of the device's default configuration
  // is kept.
  auto f32 = *config;
  f32.sample_format = aio::SampleFormat::F32;
  auto stream = host.build_input_stream(
      **device, f32, [](const aio::SampleBlock&) {},
      [](const aio::StreamError& e) { core::log::error(kTarget, "Error in audio stream: {}", e.message); });
  if (!stream) {
    core::log::info(kTarget, "[trigger_audio_permission] Failed to build input stream: {} - permission likely denied",
                    stream.error());
    return false;
  }
  if (auto played = (*stream)->play(); !played) {
    core::log::info(kTarget, "[trigger_audio_permission] Failed to play stream: {} - permission likely denied",
                    played.error());
    return false;
  }
  // Holds the calling thread for half a second while the local stream is still open; the stream
  // goes out of scope on return.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  core::log::info(kTarget, "[trigger_audio_permission] Stream played successfully - permission granted");
  return true;
}

bool trigger_audio_permission() {
  auto host = aio::default_host();
  // A host that cannot be opened is answered and logged like a missing input device.
  if (!host) {
    core::log::info(kTarget, "[trigger_audio_permission] No default input device found - permission likely denied");
    return false;
  }
  return trigger_audio_permission(**host);
}

}  // namespace audio::devices
