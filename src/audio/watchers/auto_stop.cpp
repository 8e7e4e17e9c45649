/*
 * Watches a recording for lasting silence, announces why it should end and stops it. start_session
 * builds a Watcher and puts it on a timer; tick samples the clock, the activity counter, the pause
 * state and the call state from CallWatch, and AutoStopDetector turns the samples into running
 * totals and a decision. A decision ends the ticks, and fire runs on a blocking worker. Since
 * start_session clears the shared SCHEDULED_END_MS, set_scheduled_end has to come after it to
 * count.
 */
#include "audio/watchers/auto_stop.h"

#include <memory>
#include <mutex>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_flag.h"
#include "audio/storage/recording_preferences.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/runtime.h"

namespace audio::watchers::auto_stop {

namespace {

constexpr std::uint64_t kTickMs = 1000;
constexpr std::uint64_t kConfirmMicMs = 30'000;

std::uint64_t ms(Millis value) { return static_cast<std::uint64_t>(value.count()); }

std::uint64_t whole_seconds(Millis value) { return static_cast<std::uint64_t>(value.count() / 1000); }

}  // namespace

std::string_view json_name(StopReason reason) {
  switch (reason) {
    case StopReason::Silence:
      return "silence";
    case StopReason::SilenceAfterScheduledEnd:
      return "silence_after_scheduled_end";
    case StopReason::MeetingAppClosed:
      return "meeting_app_closed";
  }
  return "silence";
}

std::string_view log_name(StopReason reason) {
  switch (reason) {
    case StopReason::Silence:
      return "Silence";
    case StopReason::SilenceAfterScheduledEnd:
      return "SilenceAfterScheduledEnd";
    case StopReason::MeetingAppClosed:
      return "MeetingAppClosed";
  }
  return "Silence";
}

// silence_seconds is the configured threshold for the reason, not the silence measured: by default
// 300, 60 or 10.
core::Json auto_stopped_payload(StopReason reason, const AutoStopConfig& config) {
  Millis threshold = config.silence_timeout;
  if (reason == StopReason::SilenceAfterScheduledEnd) threshold = config.post_end_silence;
  if (reason == StopReason::MeetingAppClosed) threshold = config.app_gone_silence;
  core::Json out = core::Json::object();
  out["reason"] = std::string(json_name(reason));
  out["silence_seconds"] = whole_seconds(threshold);
  return out;
}

AutoStopDetector::AutoStopDetector(std::uint64_t activity_seq, AutoStopConfig config)
    : config_(config), last_activity_seq_(activity_seq) {}

// The app-gone total is updated ahead of the early returns, so it keeps counting through activity
// and pauses, while either of those restarts the silence total.
std::optional<StopReason> AutoStopDetector::observe(const AutoStopObservation& o) {
  const bool had_previous = last_tick_ms_.has_value();
  // A clock running backwards gives 0; the unsigned subtraction would otherwise wrap to a huge
  // gap.
  const std::uint64_t elapsed = had_previous && o.now_ms > *last_tick_ms_ ? o.now_ms - *last_tick_ms_ : 0;
  last_tick_ms_ = o.now_ms;
  const std::uint64_t max_gap = ms(config_.max_tick_gap);

  // Counts unbroken absence: Present, Undecided, a first tick or too long a gap puts it back to 0.
  if (o.call_state == CallState::Gone && had_previous && elapsed <= max_gap)
    app_gone_ms_ += elapsed;
  else
    app_gone_ms_ = 0;

  // Nothing else arms the detector, so a recording whose activity counter has not moved yet is
  // left running however long it lasts.
  if (o.activity_seq != last_activity_seq_) {
    armed_ = true;
    last_activity_seq_ = o.activity_seq;
    silence_ms_ = 0;
    return std::nullopt;
  }
  if (o.inactive) {
    silence_ms_ = 0;
    return std::nullopt;
  }
  if (!had_previous) return std::nullopt;
  // A longer gap means the computer slept or the clock jumped: that time was not silence we heard.
  if (elapsed > max_gap) {
    silence_ms_ = 0;
    return std::nullopt;
  }
  silence_ms_ += elapsed;
  if (!armed_) return std::nullopt;

  // Tested before the longer silence rules so that a closed app ends the recording early. With the
  // defaults and one-second ticks, an app last present 8 s into a silence leads to a stop at 13 s,
  // once its absence reaches 5 s.
  if (app_gone_ms_ >= ms(config_.app_gone_after) && silence_ms_ >= ms(config_.app_gone_silence))
    return StopReason::MeetingAppClosed;
  // The threshold applies to the whole silence, including the part before the scheduled end: if 90
  // s have passed when the end arrives, that tick already stops.
  const std::uint64_t threshold = o.past_scheduled_end ? ms(config_.post_end_silence) : ms(config_.silence_timeout);
  if (silence_ms_ < threshold) return std::nullopt;
  return o.past_scheduled_end ? StopReason::SilenceAfterScheduledEnd : StopReason::Silence;
}

// Microphone time adds up across breaks and a confirmed app stays confirmed, so with 1'000 ms per
// call the 30th tick of use confirms it, in a row or not. The containers hold views, so the key
// text must outlive this object.
CallState CallWatch::observe(const std::optional<std::vector<meeting_apps::AppAudio>>& apps, std::uint64_t tick_ms) {
  if (apps) {
    for (const auto& app : *apps) {
      if (!app.running_input) continue;
      auto& total = mic_time_ms_[app.app_key];
      total += tick_ms;
      if (total >= kConfirmMicMs) confirmed_.insert(app.app_key);
    }
  }
  // Without a reading or a confirmed app, absence proves nothing; Undecided keeps the detector's
  // app-gone total at 0.
  if (!apps || confirmed_.empty()) return CallState::Undecided;
  if (apps->empty()) return CallState::Gone;
  // Playback alone counts as present, so an app that has released the microphone does not end the
  // call.
  for (const auto& app : *apps)
    if (confirmed_.contains(app.app_key) && (app.running_input || app.running_output)) return CallState::Present;
  return CallState::Gone;
}

WatcherHooks default_hooks() {
  WatcherHooks hooks;
  hooks.is_paused = [] { return recording::is_recording_paused(); };
  hooks.stop_recording = [](app::AppHandle& app, const std::string& source) {
    return recording::stop_recording_from_backend(app, source);
  };
  hooks.latest_snapshot = [] { return meeting_apps::latest_snapshot(); };
  return hooks;
}

// Starting from the current activity number keeps activity before this recording from arming the
// detector. The app and clock are held by reference and must outlive the watcher.
Watcher::Watcher(app::AppHandle& app, std::uint64_t session, const core::Clock& clock, WatcherHooks hooks)
    : app_(app),
      session_(session),
      clock_(clock),
      hooks_(std::move(hooks)),
      detector_(audio::auto_stop::ACTIVITY_SEQ.load(std::memory_order_relaxed)) {}

bool Watcher::tick() {
  // A replaced watcher leaves before any decision is made, so it cannot stop the newer recording.
  if (SESSION.load() != session_) return false;
  if (!recording::IS_RECORDING.load()) return false;

  AutoStopObservation o;
  o.now_ms = meeting_apps::unix_ms(clock_);
  const std::int64_t scheduled_end = SCHEDULED_END_MS.load();
  o.activity_seq = audio::auto_stop::ACTIVITY_SEQ.load(std::memory_order_relaxed);
  o.inactive = (hooks_.is_paused && hooks_.is_paused()) || !audio::auto_stop::ENABLED.load(std::memory_order_relaxed);
  // Without the test for > 0, the value for "no scheduled end" would count as long past.
  o.past_scheduled_end = scheduled_end > 0 && static_cast<std::int64_t>(o.now_ms) >= scheduled_end;
  o.call_state = call_watch_.observe(hooks_.latest_snapshot ? hooks_.latest_snapshot() : std::nullopt, kTickMs);

  decision_ = detector_.observe(o);
  return !decision_;
}

// The event goes out before the stop, so listeners get the reason even if the stop then fails,
// which is just logged.
void Watcher::fire() {
  if (!decision_) return;
  const StopReason reason = *decision_;
  core::log::info(kLogTarget, "Auto-stop: meeting looks over ({}), stopping recording", log_name(reason));
  app_.emit("recording-auto-stopped", auto_stopped_payload(reason, detector_.config()));
  if (!hooks_.stop_recording) return;
  auto stopped = hooks_.stop_recording(app_, "Auto-stop");
  if (!stopped) core::log::warn(kLogTarget, "Auto-stop: stop failed: {}", stopped.error());
}

namespace {

struct WatcherTask {
  explicit WatcherTask(app::AppHandle& app, std::uint64_t session, const core::Clock& clock, WatcherHooks hooks)
      : watcher(app, session, clock, std::move(hooks)) {}
  Watcher watcher;
  std::shared_ptr<core::Runtime::Periodic> timer;
};

// The current recording's watcher; replacing it cancels the earlier one's ticks.
std::mutex watcher_mutex;
std::shared_ptr<WatcherTask> current_watcher;

}  // namespace

void start_session(app::AppHandle& app) { start_session(app, core::system_clock(), default_hooks()); }

void start_session(app::AppHandle& app, const core::Clock& clock, WatcherHooks hooks) {
  SCHEDULED_END_MS.store(0);
  // Raised before the new watcher exists, so an earlier one finds the mismatch at its next tick.
  // fetch_add answers the old value: from 4, both SESSION and this watcher's number become 5.
  const std::uint64_t session = SESSION.fetch_add(1) + 1;
  audio::auto_stop::ENABLED.store(storage::recording_preferences::load_recording_preferences().auto_stop_on_silence,
                                  std::memory_order_relaxed);

  auto task = std::make_shared<WatcherTask>(app, session, clock, std::move(hooks));
  core::Runtime& runtime = app.runtime();
  // A strong pointer in the callback would keep a replaced task alive. The blocking job does take
  // a strong one, so the watcher lives until fire returns.
  std::weak_ptr<WatcherTask> weak = task;
  task->timer = runtime.every(Millis(0), Millis(kTickMs), [weak, &runtime] {
    auto task = weak.lock();
    if (!task) return false;
    if (task->watcher.tick()) return true;
    // The stop waits for the recording to close: off the runtime's short-task workers.
    if (task->watcher.decision()) runtime.spawn_blocking([task] { task->watcher.fire(); });
    return false;
  });
  std::lock_guard lock(watcher_mutex);
  current_watcher = std::move(task);
}

namespace {

// Reads left to right and keeps the first problem; expect takes one character out of the given
// set.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;
  std::string problem;

  bool fail(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return false;
  }
  bool digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++at) {
      if (at >= text.size()) return fail("premature end of input");
      const char c = text[at];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      value = value * 10 + (c - '0');
    }
    return true;
  }
  bool expect(std::string_view allowed) {
    if (at >= text.size()) return fail("premature end of input");
    if (allowed.find(text[at]) == std::string_view::npos) return fail("input contains invalid characters");
    ++at;
    return true;
  }
};

}  // namespace

std::expected<std::int64_t, std::string> parse_rfc3339_millis(std::string_view text) {
  Cursor c{text};
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch and leaves later numbers unset; the check of ok returns
  // before they are read.
  bool ok = c.digits(4, year) && c.expect("-") && c.digits(2, month) && c.expect("-") && c.digits(2, day) &&
            c.expect("Tt ") && c.digits(2, hour) && c.expect(":") && c.digits(2, minute) && c.expect(":") &&
            c.digits(2, second);
  std::int64_t nanos = 0;
  if (ok && c.at < text.size() && text[c.at] == '.') {
    ++c.at;
    int count = 0;
    // Digits after the ninth are skipped. ".25" gives 25 with count 2, and seven multiplications
    // make it 250'000'000 ns, or 250 ms.
    while (c.at < text.size() && text[c.at] >= '0' && text[c.at] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text[c.at] - '0');
      ++count;
      ++c.at;
    }
    if (count == 0) ok = c.fail(c.at >= text.size() ? "premature end of input" : "input contains invalid characters");
    for (; count < 9; ++count) nanos *= 10;
  }
  int offset_minutes = 0;
  if (ok) {
    if (c.at >= text.size()) {
      ok = c.fail("premature end of input");
    } else if (text[c.at] == 'Z' || text[c.at] == 'z') {
      ++c.at;
    } else {
      const int sign = text[c.at] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      ok = c.expect("+-") && c.digits(2, oh) && c.expect(":") && c.digits(2, om);
      if (ok && (oh > 23 || om > 59)) ok = c.fail("input is out of range");
      offset_minutes = sign * (oh * 60 + om);
    }
  }
  if (ok && c.at != text.size()) ok = c.fail("trailing input");
  if (!ok) return std::unexpected(c.problem);

  using namespace std::chrono;
  // The locals hide the chrono types of the same names, hence the full qualification.
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59)
    return std::unexpected(std::string("input is out of range"));
  const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  // The offset is how far local time is ahead of UTC: 10:00 at +02:00 becomes 08:00.
  const auto utc = local - minutes(offset_minutes);
  return duration_cast<milliseconds>(utc.time_since_epoch()).count() + nanos / 1'000'000;
}

// Text that does not parse returns before the store, so the earlier scheduled end stays in force.
std::expected<void, std::string> set_scheduled_end(const std::optional<std::string>& end_time) {
  std::int64_t value = 0;
  if (end_time) {
    auto parsed = parse_rfc3339_millis(*end_time);
    if (!parsed)
      return std::unexpected(
          fmt::format("Invalid end time {}: {}", core::json_reader::quoted(*end_time), parsed.error()));
    value = *parsed;
  }
  SCHEDULED_END_MS.store(value);
  core::log::info(kLogTarget, "Auto-stop: scheduled end set to {}", value);
  return {};
}

}  // namespace audio::watchers::auto_stop
