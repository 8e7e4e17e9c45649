#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/watchers/system_audio_detector_slot.h"
#include "core/clock.h"
#include "core/json.h"

namespace app {
class AppHandle;
class CommandRegistry;
}  // namespace app
namespace platform::audio_io {
class StreamClientSource;
struct StreamClients;
}  // namespace platform::audio_io

namespace audio::watchers {

struct SystemAudioEvent {
  enum class Kind { SystemAudioStarted, SystemAudioStopped };
  Kind kind = Kind::SystemAudioStopped;
  std::vector<std::string> apps;  // SystemAudioStarted: the applications playing, in stream order
};
// `SystemAudioStarted(["Zoom"])`, `SystemAudioStopped`.
std::string debug_form(const SystemAudioEvent& event);

using SystemAudioCallback = std::function<void(const SystemAudioEvent&)>;

namespace system_detector {
inline constexpr const char* kLogTarget = "app_lib::audio::system_detector";
inline constexpr std::chrono::milliseconds kDebounce{500};
// Names of the applications whose streams play: the application name, else "Process <pid>"; streams
// without a process are left out.
std::vector<std::string> list_system_audio_using_apps(const platform::audio_io::StreamClients& clients);
}  // namespace system_detector

// Tells when the default output starts or stops being used, from the sound server's change
// notifications. Changes closer than the debounce to the last accepted one are dropped.
class SystemAudioDetector {
 public:
  // Without a source (the server was unreachable) it watches nothing but starts and stops all the same.
  explicit SystemAudioDetector(
      std::expected<std::shared_ptr<platform::audio_io::StreamClientSource>, std::string> source,
      const core::Clock& clock = core::system_clock(), std::chrono::milliseconds debounce = system_detector::kDebounce);
  ~SystemAudioDetector();
  SystemAudioDetector(const SystemAudioDetector&) = delete;
  SystemAudioDetector& operator=(const SystemAudioDetector&) = delete;

  // Starts the listener thread unless it runs; the first state is read there and announces nothing.
  void start(SystemAudioCallback callback);
  // Ends the listener thread and its subscription. No callback runs once this has returned, and a later
  // start installs exactly one listener again.
  void stop();
  // Waits until the listener thread has read the first state (tests).
  bool wait_until_ready(std::chrono::milliseconds timeout);
  // Waits until every change notified so far has been handled (tests).
  bool wait_until_idle(std::chrono::milliseconds timeout);

  struct Shared;

 private:
  void run(std::shared_ptr<Shared> shared);

  std::expected<std::shared_ptr<platform::audio_io::StreamClientSource>, std::string> source_;
  const core::Clock& clock_;
  std::chrono::milliseconds debounce_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;  // joined by stop()
};

namespace system_audio_commands {
inline constexpr const char* kLogTarget = "app_lib::audio::system_audio_commands";

// Emits "system-audio-started" with the names or "system-audio-stopped" with null.
SystemAudioCallback event_callback(app::AppHandle& app);

std::expected<core::Json, std::string> start_system_audio_monitoring(app::AppHandle& app,
                                                                     SystemAudioDetectorSlot& slot);
std::expected<core::Json, std::string> stop_system_audio_monitoring(SystemAudioDetectorSlot& slot);
std::expected<core::Json, std::string> get_system_audio_monitoring_status(SystemAudioDetectorSlot& slot);

void register_system_audio_commands(app::CommandRegistry& registry);
}  // namespace system_audio_commands

}  // namespace audio::watchers
