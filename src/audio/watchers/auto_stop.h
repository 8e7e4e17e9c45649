#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/recording_switches.h"
#include "audio/watchers/meeting_apps.h"
#include "core/clock.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// Ends a forgotten recording: after long silence, after silence past the meeting's scheduled end, or when
// the meeting application of the call has gone quiet. One watcher per recording, ticking once a second.
namespace audio::watchers::auto_stop {

inline constexpr const char* kLogTarget = "app_lib::audio::auto_stop";

// Numbers the watchers: a watcher whose number is no longer current ends at its next tick.
inline std::atomic<std::uint64_t> SESSION{0};
// Milliseconds since the Unix epoch; 0 is "no scheduled end". Cleared by every start_session.
inline std::atomic<std::int64_t> SCHEDULED_END_MS{0};

using Millis = std::chrono::milliseconds;

struct AutoStopConfig {
  Millis silence_timeout{300'000};
  Millis post_end_silence{60'000};
  Millis app_gone_after{5'000};
  Millis app_gone_silence{10'000};
  Millis max_tick_gap{5'000};
};

enum class CallState { Undecided, Present, Gone };
enum class StopReason { Silence, SilenceAfterScheduledEnd, MeetingAppClosed };

std::string_view json_name(StopReason reason);  // "silence", ...
std::string_view log_name(StopReason reason);   // "Silence", ...
// The "recording-auto-stopped" payload: the reason and its silence threshold in whole seconds.
core::Json auto_stopped_payload(StopReason reason, const AutoStopConfig& config);

struct AutoStopObservation {
  std::uint64_t now_ms = 0;
  std::uint64_t activity_seq = 0;
  CallState call_state = CallState::Undecided;
  bool inactive = false;
  bool past_scheduled_end = false;
};

class AutoStopDetector {
 public:
  explicit AutoStopDetector(std::uint64_t activity_seq, AutoStopConfig config = {});
  std::optional<StopReason> observe(const AutoStopObservation& observation);

  const AutoStopConfig& config() const { return config_; }
  std::uint64_t silence_ms() const { return silence_ms_; }
  std::uint64_t app_gone_ms() const { return app_gone_ms_; }
  bool armed() const { return armed_; }

 private:
  AutoStopConfig config_;
  std::optional<std::uint64_t> last_tick_ms_;
  std::uint64_t last_activity_seq_;
  std::uint64_t silence_ms_ = 0;
  std::uint64_t app_gone_ms_ = 0;
  bool armed_ = false;
};

// Which meeting application carries this recording's call: one seen using a microphone for 30 ticks.
class CallWatch {
 public:
  CallState observe(const std::optional<std::vector<meeting_apps::AppAudio>>& apps, std::uint64_t tick_ms);

 private:
  std::map<std::string_view, std::uint64_t> mic_time_ms_;
  std::set<std::string_view> confirmed_;
};

// What the watcher asks of recording control and of the meeting-application monitor; tests replace them.
struct WatcherHooks {
  std::function<bool()> is_paused;
  std::function<std::expected<void, std::string>(app::AppHandle&, const std::string& source)> stop_recording;
  std::function<std::optional<std::vector<meeting_apps::AppAudio>>()> latest_snapshot;
};
// The hooks wired to recording control and to the monitor.
WatcherHooks default_hooks();

// One recording's watcher, driven tick by tick.
class Watcher {
 public:
  Watcher(app::AppHandle& app, std::uint64_t session, const core::Clock& clock, WatcherHooks hooks = default_hooks());

  // One tick: ends (answers false) when a newer session exists or nothing is recorded; otherwise observes
  // and, when the meeting looks over, stores the reason and answers false.
  bool tick();
  // The decision of the last tick, if any.
  std::optional<StopReason> decision() const { return decision_; }
  // Announces the decision and stops the recording; waits for the stop.
  void fire();

 private:
  app::AppHandle& app_;
  std::uint64_t session_;
  const core::Clock& clock_;
  WatcherHooks hooks_;
  AutoStopDetector detector_;
  CallWatch call_watch_;
  std::optional<StopReason> decision_;
};

// Called by the recording start: clears the scheduled end, numbers the new watcher, reads the preference
// and spawns the watcher's 1-second ticks on the runtime.
void start_session(app::AppHandle& app);
// The start with a chosen clock and hooks (tests): the same steps.
void start_session(app::AppHandle& app, const core::Clock& clock, WatcherHooks hooks);

// `endTime` absent or null clears the scheduled end; otherwise an RFC 3339 time with its UTC offset.
std::expected<void, std::string> set_scheduled_end(const std::optional<std::string>& end_time);
// The instant of an RFC 3339 date-time with offset, or the description of the first problem.
std::expected<std::int64_t, std::string> parse_rfc3339_millis(std::string_view text);

}  // namespace audio::watchers::auto_stop
