#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/devices/configuration.h"
#include "core/channel.h"

namespace audio::devices {

enum class DeviceMonitorType { Microphone, SystemAudio };
const char* to_string(DeviceMonitorType type);

struct DeviceEvent {
  enum class Kind { DeviceDisconnected, DeviceReconnected, DeviceListChanged };
  Kind kind = Kind::DeviceListChanged;
  std::string device_name;  // empty for DeviceListChanged
  DeviceMonitorType device_type = DeviceMonitorType::Microphone;
  bool operator==(const DeviceEvent&) const = default;
};

using DeviceEventChannel = core::Channel<DeviceEvent>;

struct MonitoredDevice {
  std::string device_name;
  DeviceMonitorType device_type;
  std::uint32_t missing_checks = 0;
  bool is_bluetooth = false;

  MonitoredDevice(std::string name, DeviceMonitorType type);
  std::uint32_t threshold() const { return is_bluetooth ? 3 : 2; }
};

// A stop signal that keeps one pending wake-up, so a stop given while nobody waits is not lost.
class StopSignal {
 public:
  void notify();
  // Waits up to `interval`; true when the signal came.
  bool wait_for(std::chrono::milliseconds interval);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// Watches the recording's two devices by listing the devices at a fixed pace on a thread of its own.
class AudioDeviceMonitor {
 public:
  using Lister = std::function<std::expected<std::vector<AudioDevice>, std::string>()>;
  // Waits `interval` or until the stop signal; true on stop. Tests pass one that moves virtual time.
  using Waiter = std::function<bool(std::chrono::seconds interval, StopSignal& stop)>;

  static std::pair<std::unique_ptr<AudioDeviceMonitor>, std::shared_ptr<DeviceEventChannel>> create(Lister lister = {},
                                                                                                    Waiter waiter = {});
  ~AudioDeviceMonitor();  // gives the stop signal; the loop ends at its next wait
  AudioDeviceMonitor(const AudioDeviceMonitor&) = delete;
  AudioDeviceMonitor& operator=(const AudioDeviceMonitor&) = delete;

  std::expected<void, std::string> start_monitoring(std::shared_ptr<const AudioDevice> microphone,
                                                    std::shared_ptr<const AudioDevice> system_audio);
  void stop_monitoring();

 private:
  AudioDeviceMonitor(Lister lister, Waiter waiter, std::shared_ptr<DeviceEventChannel> events);
  Lister lister_;
  Waiter waiter_;
  std::shared_ptr<DeviceEventChannel> events_;
  std::shared_ptr<StopSignal> stop_;
  std::thread monitor_handle_;
};

}  // namespace audio::devices
