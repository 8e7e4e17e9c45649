/*
 * Turns the day's calendar events into a sorted meeting list and into announcements that fire once
 * per event key. A blocking task fetches the events and the notetaker coverage, stores both in a
 * shared State, emits the list and then tests each event against time windows around its start and
 * end. Whatever reads the cache passes events through to_upcoming_meeting, so the list, the
 * announcements and the live view agree on what counts as a meeting. The running flag must be set
 * through start_background_loop before announcements or live meetings appear; clearing it ends the
 * loop and empties the live view.
 */
#include "account/scheduler.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "core/unicode_text.h"

namespace parvolen::scheduler {
namespace {

using Clock = std::chrono::system_clock;
constexpr const char* kTarget = "app_lib::parvolen::scheduler";
constexpr const char* kAppointmentsUpdated = "parvolen-appointments-updated";

// What live_meetings needs from the last started scheduler. The shared pointer keeps the state
// alive after the scheduler itself is gone; the clock is only borrowed and must outlive the view.
struct LiveView {
  std::shared_ptr<MeetingScheduler::State> state;
  const core::Clock* clock;
};
// Guards replacing and copying LIVE_VIEW only. The state's own locks are taken after this one is
// released.
std::mutex LIVE_VIEW_MUTEX;
std::optional<LiveView> LIVE_VIEW;

class RealSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::seconds period, RunningFlag& running) override { running.wait_while_set(period); }
};

// RFC 3339 with an offset; the offset-less form the time reader also takes does not count.
std::optional<Clock::time_point> instant(const std::string& text) {
  // The offset is recognised by its shape at the end of the text. "09:00:00+02:00" has ':' third
  // from the end and '+' sixth from the end; in "T09:00:00" the sixth from the end is ':', so it
  // is turned away.
  const bool zulu = text.ends_with('Z') || text.ends_with('z');
  const bool offset = text.size() >= 6 && text[text.size() - 3] == ':' &&
                      (text[text.size() - 6] == '+' || text[text.size() - 6] == '-');
  if (!zulu && !offset) return std::nullopt;
  return core::time::parse_rfc3339(text);
}

// Truncates toward zero, so a start 0.9 seconds ahead already counts as 0, which belongs to the
// starting window and not the approaching one.
std::int64_t seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Absent flags count as false: an event that says nothing about being all-day or cancelled takes
// part.
bool takes_part(const ParvolenCalendarEvent& event) {
  return !event.all_day.value_or(false) && !event.is_cancelled.value_or(false) && event.origin != "flexBuffer";
}

// Compares the texts, not the instants; the stable sort keeps equal starts in the order of the
// feed.
void sort_by_start(std::vector<UpcomingMeeting>& meetings) {
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const auto& a, const auto& b) { return a.start_time < b.start_time; });
}

// A null coverage leaves covered_by_notetaker false throughout. Callers that pass the shared
// state's containers must hold both read locks for the whole call, since they are read by
// reference.
std::vector<UpcomingMeeting> upcoming(const std::vector<ParvolenCalendarEvent>& events,
                                      const std::set<std::string>* coverage, Clock::time_point now) {
  std::vector<UpcomingMeeting> meetings;
  for (const auto& event : events) {
    auto meeting = to_upcoming_meeting(event, now);
    if (!meeting) continue;
    // Coverage is keyed by appointment id, so a meeting without one stays uncovered.
    if (coverage && meeting->appointment_id)
      meeting->covered_by_notetaker = coverage->contains(*meeting->appointment_id);
    meetings.push_back(std::move(*meeting));
  }
  sort_by_start(meetings);
  return meetings;
}

Json names_json(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& name : names) out.push_back(name);
  return out;
}

Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// One kind of announcement, with references into the shared state, so it must not outlive it. Two
// kinds given the same key set exclude each other for a given key.
struct Announcement {
  std::shared_mutex& mutex;
  std::set<std::string>& keys;
  const char* event;
  const char* event_type;
  const char* failure;
};

// Emits under the kind's key lock; the key is remembered even when the emission fails, so a failing
// window is not asked again every 30 seconds.
template <class... Args>
void announce(app::AppHandle& app, const Announcement& kind, const std::string& key, Json payload,
              fmt::format_string<Args...> line, Args&&... args) {
  // Held through the emission. The insert is both the test and the mark, so two passes cannot both
  // announce the same key.
  std::unique_lock lock(kind.mutex);
  if (!kind.keys.insert(key).second) return;
  // The payload is this call's own copy, which lets the caller offer one payload to several kinds
  // without their event types mixing.
  payload["eventType"] = kind.event_type;
  core::log::info(kTarget, line, std::forward<Args>(args)...);
  try {
    app.emit(kind.event, payload);
  } catch (const std::exception& error) {
    core::log::error(kTarget, "{}{}", kind.failure, error.what());
  }
}

// A failed emission is logged and swallowed, so the loop goes on to its announcements and the next
// refresh sends the list again.
void emit_list(app::AppHandle& app, const std::vector<UpcomingMeeting>& meetings) {
  Json list = Json::array();
  for (const auto& meeting : meetings) list.push_back(meeting.to_json());
  try {
    app.emit(kAppointmentsUpdated, list);
  } catch (const std::exception& error) {
    core::log::error(kTarget, "Failed to emit {}: {}", kAppointmentsUpdated, error.what());
  }
}

// Runs on the task that start_background_loop spawns and returns only once the flag is clear. The
// first refresh comes before any waiting, so the list does not have to wait for a wake.
void run_loop(MeetingScheduler& scheduler, app::AppHandle& app) {
  core::log::info(kTarget, "Meeting scheduler background loop started");
  const auto& state = *scheduler.state();
  // Refreshes and sends the day; the number of meetings sent, none when the scheduler stopped meanwhile.
  const auto refreshed = [&]() -> std::optional<std::size_t> {
    scheduler.refresh_appointments();
    // The refresh makes service calls, and a stop may arrive during them; looking again here keeps
    // a stopped scheduler from sending a list.
    if (!state.running.load()) return std::nullopt;
    auto meetings = scheduler.get_upcoming_meetings();
    emit_list(app, meetings);
    return meetings.size();
  };
  if (!refreshed()) return;
  scheduler.check_and_emit_events(app);
  int wakes = 0;
  for (;;) {
    if (!state.running.load()) {
      core::log::info(kTarget, "Meeting scheduler stopping");
      return;
    }
    // Counted from the end of the work before: the period drifts by the work's time, nothing is caught up.
    scheduler.timing().sleeper->sleep(kWakePeriod, scheduler.state()->running);
    if (!state.running.load()) return;
    // Wakes 1 to 9 only announce from the cache. The tenth resets the count and refreshes first,
    // so fetches lie about 300 seconds apart plus the time the work takes.
    if (++wakes < kRefreshEveryWakes) {
      scheduler.check_and_emit_events(app);
      continue;
    }
    wakes = 0;
    auto sent = refreshed();
    if (!sent) return;
    core::log::info(kTarget, "Refreshed appointments: {} upcoming meetings", *sent);
    scheduler.check_and_emit_events(app);
  }
}

}  // namespace

// True means it was already set, so the caller that gets false is the one that may start the loop.
bool RunningFlag::start() {
  std::lock_guard lock(mutex_);
  return value_.exchange(true);
}

void RunningFlag::clear() {
  {
    // The store happens under the mutex so that it cannot fall between a waiter's test of the flag
    // and its going to sleep; that waiter would miss the notification and sleep out its full
    // period.
    std::lock_guard lock(mutex_);
    value_.store(false);
  }
  cleared_.notify_all();
}

void RunningFlag::wait_while_set(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // The predicate makes an already clear flag return at once and sends spurious wake-ups back to
  // waiting for the rest of the period.
  cleared_.wait_for(lock, period, [this] { return !value_.load(); });
}

std::shared_ptr<Sleeper> real_sleeper() { return std::make_shared<RealSleeper>(); }

// Every key is present in the object; a missing appointment id becomes null and is not left out.
Json UpcomingMeeting::to_json() const {
  return {{"eventKey", event_key},   {"appointmentId", nullable(appointment_id)},
          {"title", title},          {"startTime", start_time},
          {"endTime", end_time},     {"attendeeNames", names_json(attendee_names)},
          {"origin", origin},        {"minutesUntilStart", minutes_until_start},
          {"isCurrent", is_current}, {"coveredByNotetaker", covered_by_notetaker}};
}

// The first field present wins: full name, then first name with the last name if there is one,
// then email. An attendee with only a last name adds nothing, so the result can be shorter than
// the list.
std::vector<std::string> extract_attendee_names(
    const std::optional<std::vector<records::AppointmentAttendee>>& attendees) {
  std::vector<std::string> names;
  if (!attendees) return names;
  for (const auto& attendee : *attendees) {
    if (attendee.fullname)
      names.push_back(*attendee.fullname);
    else if (attendee.firstname)
      names.push_back(attendee.lastname ? *attendee.firstname + " " + *attendee.lastname : *attendee.firstname);
    else if (attendee.email)
      names.push_back(*attendee.email);
  }
  return names;
}

// White space alone counts as no title, but a real title is returned untrimmed. Without one, the
// names Ana and Ben give "Meeting with Ana, Ben", and no names give "Meeting".
std::string build_meeting_title(const ParvolenCalendarEvent& event, const std::vector<std::string>& names) {
  if (!core::unicode::trim(event.title).empty()) return event.title;
  if (names.empty()) return "Meeting";
  std::string title = "Meeting with ";
  for (std::size_t i = 0; i < names.size(); ++i) title += (i ? ", " : "") + names[i];
  return title;
}

// This key decides whether a meeting was already announced. With the fallback, a changed start,
// end or title makes a new key, and the event can be announced again.
std::string event_key(const ParvolenCalendarEvent& event) {
  if (event.event_key) return *event.event_key;
  return event.origin + "|" + event.start + "|" + event.end + "|" + event.title;
}

std::optional<UpcomingMeeting> to_upcoming_meeting(const ParvolenCalendarEvent& event, Clock::time_point now) {
  if (!takes_part(event)) return std::nullopt;
  const auto start = instant(event.start);
  const auto end = instant(event.end);
  // An unreadable time drops this one event; the rest of the day is unaffected.
  if (!start || !end) return std::nullopt;
  UpcomingMeeting meeting;
  meeting.event_key = event_key(event);
  meeting.appointment_id = event.appointment_id;
  meeting.attendee_names = extract_attendee_names(event.attendees);
  meeting.title = build_meeting_title(event, meeting.attendee_names);
  meeting.start_time = event.start;
  meeting.end_time = event.end;
  meeting.origin = event.origin;
  // Truncated toward zero: 119 seconds ahead gives 1, and anything from 59 seconds before to 59
  // after gives 0. Use is_current to tell whether the meeting has begun; it includes both end
  // points.
  meeting.minutes_until_start = seconds_between(now, *start) / 60;
  meeting.is_current = *start <= now && now <= *end;
  return meeting;
}

std::vector<UpcomingMeeting> meetings_from_events(const std::vector<ParvolenCalendarEvent>& events,
                                                  const core::Clock& clock) {
  return upcoming(events, nullptr, clock.system_now());
}

MeetingScheduler::MeetingScheduler(ParvolenClient client, Timing timing)
    : client_(std::move(client)), timing_(std::move(timing)) {}

void MeetingScheduler::stop() {
  state_->running.clear();
  core::log::info(kTarget, "Meeting scheduler stop requested");
}

// Does its service calls before taking any lock, so readers keep the old day meanwhile. The two
// feeds are independent: a failed calendar fetch switches to appointments, and a failed notetaker
// fetch keeps the earlier coverage.
std::vector<ParvolenCalendarEvent> MeetingScheduler::refresh_appointments() {
  std::vector<ParvolenCalendarEvent> day;
  if (auto events = client_.get_todays_calendar_events()) {
    day = std::move(*events);
  } else {
    core::log::warn(kTarget, "Unified calendar fetch failed, falling back to appointments: {}", events.error());
    for (auto& appointment : client_.get_todays_appointments())
      day.push_back(ParvolenCalendarEvent::from_appointment(std::move(appointment)));
  }

  if (auto notetaker = client_.get_upcoming_notetaker_meetings(1)) {
    std::set<std::string> covered;
    for (const auto& meeting : *notetaker)
      if (meeting.will_record && meeting.capture != records::NotetakerCapture::desktop && meeting.appointment_id)
        covered.insert(*meeting.appointment_id);
    if (!covered.empty())
      core::log::info(kTarget, "{} upcoming meeting(s) already covered by a notetaker", covered.size());
    // Released at the end of this block, before the events lock is requested. Holding it further
    // would reverse the order readers use and could deadlock with them.
    std::unique_lock lock(state_->coverage_mutex);
    state_->coverage = std::move(covered);
  } else {
    core::log::warn(kTarget, "Could not read notetaker coverage ({}); auto-start unchanged", notetaker.error());
  }

  std::unique_lock lock(state_->events_mutex);
  state_->events = day;
  return day;
}

std::vector<UpcomingMeeting> MeetingScheduler::get_upcoming_meetings() const {
  std::shared_lock events(state_->events_mutex);
  std::shared_lock coverage(state_->coverage_mutex);
  return upcoming(state_->events, &state_->coverage, timing_.clock->system_now());
}

// Needs the running flag, so a scheduler that was never started announces nothing. Both read locks
// are held for the whole pass, which makes a refresh wait to store its result until the last
// announcement is out.
void MeetingScheduler::check_and_emit_events(app::AppHandle& app) {
  if (!state_->running.load()) return;
  auto& state = *state_;
  std::shared_lock events(state.events_mutex);
  std::shared_lock coverage(state.coverage_mutex);
  const auto now = timing_.clock->system_now();
  const Announcement approaching{state.prompted_mutex, state.prompted, "parvolen-meeting-approaching", "approaching",
                                 "Failed to emit meeting-approaching event: "};
  const Announcement starting{state.started_mutex, state.started, "parvolen-meeting-starting", "starting",
                              "Failed to emit meeting-starting event: "};
  const Announcement ending{state.ended_mutex, state.ended, "parvolen-meeting-ending", "ending",
                            "Failed to emit meeting-ending event: "};
  const Announcement prompt{state.prompted_mutex, state.prompted, "parvolen-calendar-meeting-prompt", "calendarPrompt",
                            "Failed to emit calendar meeting prompt: "};

  for (const auto& event : state.events) {
    auto meeting = to_upcoming_meeting(event, now);
    if (!meeting) continue;
    // Both instants have values here, because to_upcoming_meeting answers none when either text
    // fails to parse.
    const std::int64_t until_start = seconds_between(now, *instant(event.start));
    const std::int64_t until_end = seconds_between(now, *instant(event.end));
    const Json payload{{"eventKey", meeting->event_key}, {"appointmentId", nullable(meeting->appointment_id)},
                       {"title", meeting->title},        {"startTime", meeting->start_time},
                       {"endTime", meeting->end_time},   {"attendeeNames", names_json(meeting->attendee_names)},
                       {"origin", meeting->origin}};
    const std::string& key = meeting->event_key;
    const std::string& title = meeting->title;
    // Service appointments get up to three announcements. At 45 seconds before the start the first
    // fires, at 5 seconds after it the second, and within 30 seconds either side of the end the
    // third; windows this wide leave room for the 30-second wakes to drift.
    if (meeting->appointment_id) {
      if (until_start >= 1 && until_start <= 90)
        announce(app, approaching, key, payload, "Meeting approaching in {}s: {}", until_start, title);
      // Coverage holds back only this announcement. The window reaches 599 seconds past the start,
      // so a loop begun late still reports a meeting that started minutes ago.
      if (!state.coverage.contains(*meeting->appointment_id) && until_start >= -599 && until_start <= 0)
        announce(app, starting, key, payload, "Meeting starting NOW: {}", title);
      if (until_end >= -30 && until_end <= 30) announce(app, ending, key, payload, "Meeting ending: {}", title);
    } else if (until_start >= -599 && until_start <= 90 && until_end >= 1) {
      announce(app, prompt, key, payload, "Prompting to record connected-calendar event: {}", title);
    }
  }
}

void start_background_loop(std::shared_ptr<MeetingScheduler> scheduler, app::AppHandle& app) {
  // Setting the flag and testing it are one step, so of two simultaneous calls for a scheduler
  // only one spawns a loop.
  if (scheduler->state()->running.start()) {
    core::log::info(kTarget, "Meeting scheduler already running, skipping start");
    return;
  }
  {
    std::lock_guard lock(LIVE_VIEW_MUTEX);
    // A stop does not remove this entry; live_meetings checks the running flag instead. It must be
    // filled before the pointer is moved into the task below.
    LIVE_VIEW = LiveView{scheduler->state(), scheduler->timing().clock};
  }
  // The application handle is captured by reference and has to outlive the task.
  app.runtime().spawn_blocking([scheduler = std::move(scheduler), &app] { run_loop(*scheduler, app); });
}

// Does not wait for the loop, which holds its own reference and may still be finishing a pass when
// this returns.
bool stop_registered(SchedulerSlot& slot) {
  auto scheduler = std::move(slot.scheduler);
  slot.scheduler.reset();
  if (!scheduler) return false;
  scheduler->stop();
  core::log::info(kTarget, "Meeting scheduler stopped");
  return true;
}

// Copies the view first and then works on the state it shares, so a newly started scheduler can
// replace the view meanwhile.
std::vector<LiveMeeting> live_meetings() {
  std::optional<LiveView> view;
  {
    std::lock_guard lock(LIVE_VIEW_MUTEX);
    view = LIVE_VIEW;
  }
  if (!view || !view->state->running.load()) return {};
  auto& state = *view->state;
  std::shared_lock events(state.events_mutex);
  std::shared_lock coverage(state.coverage_mutex);
  const auto now = view->clock->system_now();
  std::vector<LiveMeeting> live;
  for (const auto& event : state.events) {
    auto meeting = to_upcoming_meeting(event, now);
    if (!meeting) continue;
    if (meeting->appointment_id) meeting->covered_by_notetaker = state.coverage.contains(*meeting->appointment_id);
    std::optional<std::string> link;
    // White space only decides whether there is a link; a link that is kept stays exactly as
    // received.
    if (event.meeting_link && !core::unicode::trim(*event.meeting_link).empty()) link = event.meeting_link;
    live.push_back({std::move(*meeting), std::move(link)});
  }
  std::stable_sort(live.begin(), live.end(),
                   [](const auto& a, const auto& b) { return a.meeting.start_time < b.meeting.start_time; });
  return live;
}

}  // namespace parvolen::scheduler
