/*
 * Turns the sound server's change notifications into started and stopped events for one callback,
 * and offers this as commands. A notification only raises a counter and wakes the listener thread;
 * that thread reads the stream list afresh, compares the default output with the state it last
 * accepted and delivers an event when the change passes the debounce. Shared holds what the
 * threads have in common, with one mutex for the counter and flags and another held while the
 * callback runs.
 */
#include "audio/watchers/system_audio_detector.h"

#include <optional>

#include "app/app_handle.h"
#include "app/command.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "platform/audio_io/stream_clients.h"

namespace audio::watchers {

std::string debug_form(const SystemAudioEvent& event) {
  if (event.kind == SystemAudioEvent::Kind::SystemAudioStopped) return "SystemAudioStopped";
  return "SystemAudioStarted(" + core::json_reader::quoted_list(event.apps) + ")";
}

namespace system_detector {

// Streams are not merged: an application playing through two streams is listed twice. A stream
// with pid 42 and no application name gives "Process 42"; a corked stream gives nothing.
std::vector<std::string> list_system_audio_using_apps(const platform::audio_io::StreamClients& clients) {
  std::vector<std::string> names;
  for (const auto& stream : clients.playing) {
    if (stream.corked || stream.pid <= 0) continue;
    names.push_back(stream.application_name.empty() ? "Process " + std::to_string(stream.pid)
                                                    : stream.application_name);
  }
  return names;
}

}  // namespace system_detector

using system_detector::kLogTarget;

struct SystemAudioDetector::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool ready = false;
  // True from taking the pending changes until they are handled; without it wait_until_idle()
  // would see pending at 0 while a callback is still running.
  bool handling = false;
  std::uint64_t pending = 0;

  // The callback holder: events are delivered one at a time, and never once `delivering` is false.
  std::mutex callback_mutex;
  SystemAudioCallback callback;
  bool delivering = true;

  void deliver(const SystemAudioEvent& event, bool log_detected) {
    // The lock is held through the callback, so stop() waits for a running one to end; for the
    // same reason the callback must not call stop() on its own detector.
    std::lock_guard lock(callback_mutex);
    if (!delivering || !callback) return;
    if (log_detected) core::log::info(kLogTarget, "detected event={}", debug_form(event));
    callback(event);
  }
};

SystemAudioDetector::SystemAudioDetector(
    std::expected<std::shared_ptr<platform::audio_io::StreamClientSource>, std::string> source,
    const core::Clock& clock, std::chrono::milliseconds debounce)
    : source_(std::move(source)), clock_(clock), debounce_(debounce) {}

SystemAudioDetector::~SystemAudioDetector() { stop(); }

void SystemAudioDetector::start(SystemAudioCallback callback) {
  if (thread_.joinable()) return;
  shared_ = std::make_shared<Shared>();
  shared_->callback = std::move(callback);
  thread_ = std::thread([this, shared = shared_] { run(shared); });
}

void SystemAudioDetector::stop() {
  if (!thread_.joinable()) return;
  {
    // Delivery is switched off before the thread is told to stop: the thread may be in the middle
    // of a change and could otherwise still start a callback while stop() waits for it.
    std::lock_guard lock(shared_->callback_mutex);
    shared_->delivering = false;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  thread_.join();
  shared_.reset();
}

bool SystemAudioDetector::wait_until_ready(std::chrono::milliseconds timeout) {
  if (!shared_) return false;
  std::unique_lock lock(shared_->mutex);
  return shared_->wake.wait_for(lock, timeout, [&] { return shared_->ready; });
}

bool SystemAudioDetector::wait_until_idle(std::chrono::milliseconds timeout) {
  if (!shared_) return false;
  std::unique_lock lock(shared_->mutex);
  return shared_->wake.wait_for(lock, timeout,
                                [&] { return shared_->ready && shared_->pending == 0 && !shared_->handling; });
}

void SystemAudioDetector::run(std::shared_ptr<Shared> shared) {
  platform::audio_io::Subscription subscription;
  if (source_) {
    // Subscribed before the first read, so a change between the two is counted and handled by the
    // loop instead of being lost.
    subscription = (*source_)->on_change([shared] {
      {
        std::lock_guard lock(shared->mutex);
        ++shared->pending;
      }
      shared->wake.notify_all();
    });
    core::log::info(kLogTarget, "adding_system_listener_success");
  } else {
    core::log::error(kLogTarget, "adding_system_listener_failed: {}", core::json_reader::quoted(source_.error()));
  }

  // The start counts as a change, so with the default debounce a switch within the first 500 ms is
  // dropped too.
  auto last_change = clock_.steady_now();
  bool is_running = false;
  std::optional<std::string> watched;

  if (source_) {
    auto first = (*source_)->list();
    if (!first || first->default_sink.empty()) {
      core::log::warn(kLogTarget, "no_default_output_device_found");
    } else {
      core::log::info(kLogTarget, "adding_device_listener_success");
      watched = first->default_sink;
      is_running = platform::audio_io::default_output_running(*first);
    }
  }

  // Accepts a new state when it differs and the last accepted change is at least the debounce old.
  auto accept = [&](bool running) {
    const auto now = clock_.steady_now();
    // With the 500 ms default, a start accepted at 1000 ms makes a stop read at 1300 ms fail (300
    // < 500) and one at 1500 ms pass. A dropped change leaves is_running as it was, so the next
    // notification is again compared with the last accepted state.
    if (running == is_running || now - last_change < debounce_) return false;
    is_running = running;
    last_change = now;
    return true;
  };

  std::unique_lock lock(shared->mutex);
  shared->ready = true;
  shared->wake.notify_all();
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stopping || shared->pending > 0; });
    if (shared->stopping) break;
    // Three notifications that piled up are answered by one reading. The count is cleared before
    // that reading, so a change that arrives during it triggers another round.
    shared->pending = 0;
    shared->handling = true;
    // The notification callback takes this mutex, so reading and delivering must not hold it.
    lock.unlock();

    auto clients = source_ ? (*source_)->list() : std::unexpected(std::string());
    if (clients) {
      const bool running = platform::audio_io::default_output_running(*clients);
      // No watched output compares equal to an empty default sink, so while there is no default
      // output neither branch acts.
      if (clients->default_sink != watched.value_or(std::string())) {
        // The default output moved: watch the new one; only a start is announced on the move.
        watched.reset();
        if (!clients->default_sink.empty()) {
          watched = clients->default_sink;
          // accept() must come first, because it records the state even when the new output is
          // idle. Skipping it then would leave is_running true, and a later start on that output
          // would not be announced.
          if (accept(running) && running) {
            auto names = system_detector::list_system_audio_using_apps(*clients);
            core::log::info(kLogTarget, "detect_system_listener: {}", core::json_reader::quoted_list(names));
            shared->deliver({SystemAudioEvent::Kind::SystemAudioStarted, std::move(names)}, false);
          }
        }
      } else if (watched && accept(running)) {
        if (running) {
          auto names = system_detector::list_system_audio_using_apps(*clients);
          core::log::info(kLogTarget, "detect_system_audio_listener: {}", core::json_reader::quoted_list(names));
          shared->deliver({SystemAudioEvent::Kind::SystemAudioStarted, std::move(names)}, true);
        } else {
          shared->deliver({SystemAudioEvent::Kind::SystemAudioStopped, {}}, true);
        }
      }
    }
    lock.lock();
    shared->handling = false;
    shared->wake.notify_all();
  }
}

namespace system_audio_commands {

// The returned callback keeps a reference to app, which must outlive the detector it is given to.
SystemAudioCallback event_callback(app::AppHandle& app) {
  return [&app](const SystemAudioEvent& event) {
    if (event.kind == SystemAudioEvent::Kind::SystemAudioStarted) {
      core::log::info(kLogTarget, "System audio started by apps: {}", core::json_reader::quoted_list(event.apps));
      core::Json names = core::Json::array();
      for (const auto& name : event.apps) names.push_back(name);
      app.emit("system-audio-started", names);
    } else {
      app.emit("system-audio-stopped", nullptr);
      core::log::info(kLogTarget, "System audio stopped");
    }
  };
}

// Holding the slot's lock from the check to the store keeps two simultaneous calls from both
// starting a detector. An unreachable sound server is no error here.
std::expected<core::Json, std::string> start_system_audio_monitoring(app::AppHandle& app,
                                                                     SystemAudioDetectorSlot& slot) {
  std::lock_guard lock(slot.lock);
  if (slot.detector) return std::unexpected(std::string("System audio monitoring is already active"));
  auto detector = std::make_shared<SystemAudioDetector>(platform::audio_io::default_stream_clients());
  detector->start(event_callback(app));
  slot.detector = std::move(detector);
  return nullptr;
}

std::expected<core::Json, std::string> stop_system_audio_monitoring(SystemAudioDetectorSlot& slot) {
  std::lock_guard lock(slot.lock);
  // The lock is held until the listener thread has been joined, so a start arriving meanwhile
  // waits and then finds the slot empty.
  auto detector = std::move(slot.detector);
  slot.detector.reset();
  if (!detector) return std::unexpected(std::string("System audio monitoring is not active"));
  detector->stop();
  return nullptr;
}

std::expected<core::Json, std::string> get_system_audio_monitoring_status(SystemAudioDetectorSlot& slot) {
  std::lock_guard lock(slot.lock);
  return core::Json(slot.detector != nullptr);
}

namespace {

SystemAudioDetectorSlot& slot_of(app::AppHandle& app) {
  auto slot = app.states().get<SystemAudioDetectorSlot>();
  if (!slot) {
    app.states().manage(std::make_shared<SystemAudioDetectorSlot>(), "SystemAudioDetectorSlot");
    // Fetched again so that the reference is to the instance the registry holds.
    slot = app.states().get<SystemAudioDetectorSlot>();
  }
  return *slot;  // registered states live as long as the application
}

}  // namespace

void register_system_audio_commands(app::CommandRegistry& registry) {
  registry.bind("start_system_audio_monitoring",
                [](app::CommandContext& c) { return start_system_audio_monitoring(c.app, slot_of(c.app)); });
  registry.bind("stop_system_audio_monitoring",
                [](app::CommandContext& c) { return stop_system_audio_monitoring(slot_of(c.app)); });
  registry.bind("get_system_audio_monitoring_status",
                [](app::CommandContext& c) { return get_system_audio_monitoring_status(slot_of(c.app)); });
}

}  // namespace system_audio_commands

}  // namespace audio::watchers
