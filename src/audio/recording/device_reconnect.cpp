/*
 * Brings a lost microphone or system-audio source back into a running recording and answers the
 * interface's questions about device changes. The functions in detail are the command bodies: they
 * work under the lock of RECORDING_MANAGER() and also answer when no manager exists, with an
 * error, null or a default status. The reconnect command checks the request first, then runs the
 * manager's method on a blocking task and waits for it. That method looks the device up in the
 * device list and restarts only its stream.
 */
#include <fmt/format.h>

#include "app/app_handle.h"
#include "audio/devices/discovery.h"
#include "audio/recording/recording_manager.h"
#include "core/log.h"
#include "core/runtime.h"

namespace audio::recording {
namespace {

constexpr const char* kTarget = "app_lib::audio::recording_commands";

}  // namespace

// Three outcomes: true once the stream has restarted, false while no listed device has this exact
// name and direction, and an error when listing or restarting fails.
std::expected<bool, std::string> RecordingManager::attempt_device_reconnect(const std::string& device_name,
                                                                            devices::DeviceMonitorType device_type) {
  const bool microphone = device_type == devices::DeviceMonitorType::Microphone;
  core::log::info(kTarget, "🔄 Attempting to reconnect device: {} ({})", device_name, devices::to_string(device_type));
  auto listed = devices::list_audio_devices();
  if (!listed) return std::unexpected(listed.error());
  // An output never stands in for a microphone, nor an input for the system audio, whatever it is called.
  const auto kind = microphone ? devices::DeviceType::Input : devices::DeviceType::Output;
  const devices::AudioDevice* found = nullptr;
  for (const auto& device : *listed) {
    if (device.name == device_name && device.device_type == kind) {
      found = &device;
      break;
    }
  }
  if (!found) {
    core::log::warn(kTarget, "❌ Device '{}' not yet available", device_name);
    return false;
  }
  core::log::info(kTarget, "✅ Device '{}' found, recreating stream...", device_name);
  // `found` points into the local list, which is gone when this method returns, so the stream
  // manager gets its own shared copy.
  auto replacement = std::make_shared<const devices::AudioDevice>(*found);
  // Only the reconnected source restarts: the other one goes on recording whatever happens here.
  auto restarted = stream_manager_->restart_stream(
      microphone ? audio::DeviceType::Microphone : audio::DeviceType::System, replacement);
  if (!restarted) return std::unexpected(restarted.error());
  if (microphone)
    core::log::info(kTarget, "✅ Microphone reconnected successfully");
  else
    core::log::info(kTarget, "✅ System audio reconnected successfully");
  return true;
}

namespace detail {

std::expected<bool, std::string> attempt_device_reconnect(app::AppHandle& app, const std::string& device_name,
                                                          const std::string& device_type) {
  devices::DeviceMonitorType type;
  if (device_type == "Microphone")
    type = devices::DeviceMonitorType::Microphone;
  else if (device_type == "SystemAudio")
    type = devices::DeviceMonitorType::SystemAudio;
  else
    return std::unexpected("Invalid device type: " + device_type);
  {
    // An early answer when nothing records, without starting a task. The block ends the lock
    // before the wait below: the task takes the same lock, and holding it here while waiting would
    // block both.
    auto& slot = RECORDING_MANAGER();
    std::lock_guard lock(slot.lock);
    if (!slot.manager) return std::unexpected("Recording not active");
  }
  auto reconnect = app.runtime().run_blocking([device_name, type]() -> std::expected<bool, std::string> {
    auto& slot = RECORDING_MANAGER();
    // Held across the restart: pause, queries and stop wait until the new streams run.
    std::lock_guard lock(slot.lock);
    // Asked again because the recording may have ended between the two locks. The wording is
    // compared further down to leave out the error event, so it must stay the same in both places.
    if (!slot.manager) return std::unexpected("Recording not active");
    return slot.manager->attempt_device_reconnect(device_name, type);
  });
  std::expected<bool, std::string> result;
  try {
    result = reconnect.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Task join error: ") + e.what());
  }
  if (!result) {
    core::log::error(kTarget, "Manual reconnection error: {}", result.error());
    // The recording goes on with what still runs; the page must not take the lost source for silence.
    if (result.error() != "Recording not active")
      app.emit("recording-error", fmt::format("Could not reconnect {}: {}", device_name, result.error()));
    return result;
  }
  if (*result)
    core::log::info(kTarget, "✅ Manual reconnection successful");
  else
    core::log::warn(kTarget, "❌ Manual reconnection failed - device not available");
  return result;
}

// Null stands both for no recording and for no waiting event. One call hands over at most one
// event, so a caller has to poll repeatedly to see several.
core::Json poll_audio_device_events() {
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  if (!slot.manager) return nullptr;
  auto event = slot.manager->poll_device_events();
  if (!event) return nullptr;
  using Kind = devices::DeviceEvent::Kind;
  if (event->kind == Kind::DeviceListChanged) {
    core::log::info(kTarget, "📱 Device event polled: DeviceListChanged");
    return core::Json{{"type", "DeviceListChanged"}};
  }
  // Any kind that is neither a list change nor a disconnect is reported as reconnected; a new kind
  // needs its own branch before this line.
  const char* kind = event->kind == Kind::DeviceDisconnected ? "DeviceDisconnected" : "DeviceReconnected";
  core::log::info(kTarget, "📱 Device event polled: {} {{ device_name: \"{}\", device_type: {} }}", kind,
                  event->device_name, devices::to_string(event->device_type));
  return core::Json{
      {"type", kind}, {"device_name", event->device_name}, {"device_type", devices::to_string(event->device_type)}};
}

core::Json get_reconnection_status() {
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  core::Json status{{"is_reconnecting", false}, {"disconnected_device", nullptr}};
  if (!slot.manager) return status;
  const auto& state = *slot.manager->state();
  // The pair can exist with an empty device pointer; the field then stays null, as it does when
  // nothing is disconnected.
  if (auto disconnected = state.get_disconnected_device(); disconnected && disconnected->first)
    status["disconnected_device"] =
        core::Json{{"name", disconnected->first->name}, {"device_type", audio::to_string(disconnected->second)}};
  status["is_reconnecting"] = state.is_reconnecting();
  return status;
}

}  // namespace detail
}  // namespace audio::recording
