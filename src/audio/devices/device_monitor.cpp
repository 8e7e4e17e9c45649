/*
 * Polls the device list on a separate thread and reports through a channel when a watched device
 * vanishes or returns, or when the number of devices changes. create() builds the monitor and the
 * channel together, start_monitoring() copies what the loop needs into the thread, and the loop
 * then runs until the stop signal comes. Each watched device carries its own count of missed
 * checks, which belongs to that thread alone. The signal and the channel are the objects shared
 * between the threads.
 */
#include "audio/devices/device_monitor.h"

#include <algorithm>

#include "audio/devices/discovery.h"
#include "core/log.h"
#include "core/text.h"

namespace audio::devices {

namespace {
constexpr std::string_view kTarget = "app_lib::audio::device_monitor";

void monitor_loop(std::vector<MonitoredDevice> devices, const AudioDeviceMonitor::Lister& lister,
                  const AudioDeviceMonitor::Waiter& waiter, DeviceEventChannel& events, StopSignal& stop) {
  // Starts empty, so the first successful listing that holds any device also sends
  // DeviceListChanged.
  std::vector<AudioDevice> remembered;
  std::chrono::seconds interval{2};
  for (;;) {
    // Waiting comes first in each round, so the first listing happens one interval after the
    // start, and each path through the loop, a failed listing included, passes the stop check
    // again.
    if (waiter(interval, stop)) {
      core::log::info(kTarget, "Device monitor received stop signal");
      return;
    }
    auto listed = lister();
    if (!listed) {
      core::log::error(kTarget, "Failed to list audio devices: {}", listed.error());
      // A failed listing says nothing about the devices: the missed counts, the remembered list
      // and the interval stay as they are.
      continue;
    }
    if (listed->size() != remembered.size()) {
      core::log::debug(kTarget, "Device list changed: {} -> {} devices", remembered.size(), listed->size());
      events.send({DeviceEvent::Kind::DeviceListChanged, {}, DeviceMonitorType::Microphone});
    }
    remembered = std::move(*listed);
    for (auto& device : devices) {
      bool found = std::any_of(remembered.begin(), remembered.end(),
                               [&](const AudioDevice& d) { return d.name == device.device_name; });
      if (found) {
        // One missed check is enough for a reconnect event, even when the threshold was not
        // reached and no disconnect was sent.
        if (device.missing_checks > 0) {
          core::log::info(kTarget, "✅ Device '{}' reconnected after {} missing checks", device.device_name,
                          device.missing_checks);
          events.send({DeviceEvent::Kind::DeviceReconnected, device.device_name, device.device_type});
          device.missing_checks = 0;
        }
        continue;
      }
      ++device.missing_checks;
      core::log::debug(kTarget, "⚠️ Device '{}' missing for {} checks (threshold: {})", device.device_name,
                       device.missing_checks, device.threshold());
      // Equality, not "at least", makes the disconnect go out once per absence while the count
      // keeps rising. A device with threshold 2 is reported on its second missed check in a row, a
      // Bluetooth one on its third.
      if (device.missing_checks == device.threshold()) {
        core::log::warn(kTarget, "❌ Device '{}' ({}) disconnected!", device.device_name, to_string(device.device_type));
        events.send({DeviceEvent::Kind::DeviceDisconnected, device.device_name, device.device_type});
      }
    }
    bool any_missing =
        std::any_of(devices.begin(), devices.end(), [](const MonitoredDevice& d) { return d.missing_checks > 0; });
    // Checks come every 2 seconds while a device is missing and every 5 otherwise. A wired device
    // lost during the slow pace is thus noticed after up to about 5 seconds and reported about 2
    // seconds later.
    std::chrono::seconds next{any_missing ? 2 : 5};
    if (next != interval) {
      core::log::debug(kTarget, "Adjusting monitor interval to {}s", next.count());
      interval = next;
    }
  }
}
}  // namespace

const char* to_string(DeviceMonitorType type) {
  return type == DeviceMonitorType::Microphone ? "Microphone" : "SystemAudio";
}

// The name is moved into the member first, so the test below reads device_name and not the emptied
// parameter. The result selects the threshold: Bluetooth devices get one more missed check before
// they count as gone.
MonitoredDevice::MonitoredDevice(std::string name, DeviceMonitorType type)
    : device_name(std::move(name)), device_type(type) {
  const std::string folded = core::text::ascii_lower(device_name);
  is_bluetooth = folded.find("airpods") != std::string::npos || folded.find("bluetooth") != std::string::npos ||
                 folded.find("wireless") != std::string::npos;
}

void StopSignal::notify() {
  {
    // The flag changes under the mutex so that a waiter cannot miss it between testing it and
    // falling asleep.
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  // The predicate makes an already pending signal return at once and ignores spurious wake-ups.
  // Clearing the flag consumes the signal, so one notify() ends one wait.
  if (cv_.wait_for(lock, interval, [&] { return pending_; })) {
    pending_ = false;
    return true;
  }
  return false;
}

std::pair<std::unique_ptr<AudioDeviceMonitor>, std::shared_ptr<DeviceEventChannel>> AudioDeviceMonitor::create(
    Lister lister, Waiter waiter) {
  if (!lister) lister = [] { return list_audio_devices(); };
  if (!waiter) waiter = [](std::chrono::seconds interval, StopSignal& stop) { return stop.wait_for(interval); };
  auto events = std::make_shared<DeviceEventChannel>();
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<AudioDeviceMonitor> monitor(new AudioDeviceMonitor(std::move(lister), std::move(waiter), events));
  return {std::move(monitor), events};
}

AudioDeviceMonitor::AudioDeviceMonitor(Lister lister, Waiter waiter, std::shared_ptr<DeviceEventChannel> events)
    : lister_(std::move(lister)),
      waiter_(std::move(waiter)),
      events_(std::move(events)),
      stop_(std::make_shared<StopSignal>()) {}

AudioDeviceMonitor::~AudioDeviceMonitor() {
  // The signal must precede the join, or the join would wait for a loop that nobody ends. A
  // std::thread destroyed while still joinable would terminate the program.
  stop_->notify();
  if (monitor_handle_.joinable()) monitor_handle_.join();
}

std::expected<void, std::string> AudioDeviceMonitor::start_monitoring(std::shared_ptr<const AudioDevice> microphone,
                                                                      std::shared_ptr<const AudioDevice> system_audio) {
  // A second start succeeds without effect: the running loop keeps its devices, and the new
  // arguments are ignored until stop_monitoring() has been called.
  if (monitor_handle_.joinable()) {
    core::log::warn(kTarget, "Device monitor already running");
    return {};
  }
  std::vector<MonitoredDevice> devices;
  if (microphone) {
    devices.emplace_back(microphone->name, DeviceMonitorType::Microphone);
    core::log::info(kTarget, "🔍 Monitoring microphone: '{}' (Bluetooth: {})", microphone->name,
                    devices.back().is_bluetooth);
  }
  if (system_audio) {
    devices.emplace_back(system_audio->name, DeviceMonitorType::SystemAudio);
    core::log::info(kTarget, "🔍 Monitoring system audio: '{}' (Bluetooth: {})", system_audio->name,
                    devices.back().is_bluetooth);
  }
  if (devices.empty()) return std::unexpected("No devices to monitor");
  // The thread owns copies of the lister and waiter and shares ownership of the channel and
  // signal, so the loop never touches the monitor object itself.
  monitor_handle_ =
      std::thread([devices = std::move(devices), lister = lister_, waiter = waiter_, events = events_,
                   stop = stop_]() mutable { monitor_loop(std::move(devices), lister, waiter, *events, *stop); });
  core::log::info(kTarget, "✅ Device monitor started");
  return {};
}

void AudioDeviceMonitor::stop_monitoring() {
  core::log::info(kTarget, "Stopping device monitor");
  stop_->notify();
  // The join has to come before the signal is replaced, so that the old loop is gone when a new
  // one can start. It may last as long as a listing in progress.
  if (monitor_handle_.joinable()) monitor_handle_.join();
  // A stop that found no running loop must not end the next one at once.
  stop_ = std::make_shared<StopSignal>();
  core::log::info(kTarget, "Device monitor stopped");
}

}  // namespace audio::devices
