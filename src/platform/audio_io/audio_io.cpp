/*
 * Holds the parts of the audio layer that are common to its back ends: sample format facts,
 * listener subscriptions, device filtering and the process's shared host. The non-virtual Host
 * methods here build on the virtual ones that a concrete host supplies. default_host() chooses a
 * back end when none is set and hands out that same host until set_default_host() replaces it,
 * with one mutex guarding the pointer.
 */
#include "platform/audio_io/audio_io.h"

#include <cstdlib>
#include <mutex>

#include "platform/audio_io/pulse_host.h"
#include "platform/audio_io/virtual_host.h"

namespace platform::audio_io {

const char* to_string(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  // Reached only by a value outside the enumerators, which bytes_per_sample likewise treats as
  // F32.
  return "F32";
}

std::size_t bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  return 4;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The old listener has to be cancelled before its handle is overwritten, or nothing could
    // unregister it later.
    if (cancel_) cancel_();
    cancel_ = std::move(other.cancel_);
    // A moved-from std::function may still hold its target, so it is cleared to keep the other
    // destructor from cancelling the same listener.
    other.cancel_ = nullptr;
  }
  return *this;
}

Subscription::~Subscription() {
  if (cancel_) cancel_();
}

namespace {
std::expected<std::vector<DeviceInfo>, std::string> filtered(Host& host, bool input) {
  auto all = host.devices();
  if (!all) return std::unexpected(all.error());
  std::vector<DeviceInfo> out;
  // Keeps the order of devices(); a device that supports both directions appears in both lists.
  for (auto& device : *all)
    if (input ? device.supports_input : device.supports_output) out.push_back(std::move(device));
  return out;
}
}  // namespace

std::expected<std::vector<DeviceInfo>, std::string> Host::input_devices() { return filtered(*this, true); }
std::expected<std::vector<DeviceInfo>, std::string> Host::output_devices() { return filtered(*this, false); }

std::expected<std::pair<DeviceInfo, StreamConfig>, std::string> Host::system_audio_source() {
  auto device = default_output_device();
  if (!device) return std::unexpected(device.error());
  // The outer check catches a failed query, this one a query that succeeded but found no default
  // device.
  if (!*device) return std::unexpected("No default output device found");
  auto config = default_output_config(**device);
  if (!config) return std::unexpected(config.error());
  // Keeps the output's rate and buffer sizes: 44100 Hz stereo I16 becomes 44100 Hz mono F32.
  config->channels = 1;
  config->sample_format = SampleFormat::F32;
  return std::pair{**device, *config};
}

namespace {
std::mutex host_mutex;
std::shared_ptr<Host> host;
}  // namespace

void set_default_host(std::shared_ptr<Host> replacement) {
  std::lock_guard lock(host_mutex);
  // Callers that still share the old host keep it alive. Otherwise it is destroyed here under the
  // lock, so a host's destructor must not call default_host() or set_default_host().
  host = std::move(replacement);
}

std::expected<std::shared_ptr<Host>, std::string> default_host() {
  // Held while connecting too, so simultaneous first callers wait and get the same host.
  std::lock_guard lock(host_mutex);
  if (host) return host;
  const char* choice = std::getenv("PARVOLEN_AUDIO");
  if (choice && std::string_view(choice) == "virtual") {
    const char* manifest = std::getenv("PARVOLEN_AUDIO_MANIFEST");
    auto made = VirtualHost::from_manifest(manifest ? manifest : "");
    if (!made) return std::unexpected(made.error());
    host = *made;
    return host;
  }
  auto made = PulseHost::connect();
  // A failure leaves host null, so the next call tries again.
  if (!made) return std::unexpected(made.error());
  host = *made;
  return host;
}

}  // namespace platform::audio_io
