/*
 * Works out the tray's meeting section and keeps the last stored one in a mutex-guarded cache.
 * Live meetings become TrayMeetings with parsed times, pick_next chooses the one to offer, and
 * build_section adds its label and link and the later meetings of the day. The periodic tick
 * compares a fresh section with the cache and, on a difference, calls the menu rebuild, which
 * stores the new section itself. set_interval has to come before start_meeting_refresh, which
 * takes its timer once.
 */
#include <date/tz.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "account/scheduler.h"
#include "app/app_handle.h"
#include "core/runtime.h"
#include "core/time.h"
#include "core/unicode_text.h"
#include "core/url.h"
#include "tray/tray.h"

namespace tray {
namespace {

constexpr std::chrono::seconds kJoinWindow{600};
constexpr std::chrono::seconds kRefreshPeriod{30};
constexpr std::size_t kLaterMeetings = 2;
constexpr std::size_t kTitleLimit = 48;

struct Cache {
  std::mutex mutex;
  std::optional<TraySection> section;  // TRAY_MEETINGS
  std::shared_ptr<void> loop;          // lives as long as the process
  Interval interval;                   // null: the runtime's timer
};

Cache& TRAY_MEETINGS() {
  static Cache cache;
  return cache;
}

// Both ends count: at 10:00 sharp a meeting that ends then and one that starts then are both
// running, and pick_next takes the later start.
bool in_progress(const TrayMeeting& meeting, TimePoint now) { return meeting.start <= now && now <= meeting.end; }

date::local_days local_date(TimePoint at, const date::time_zone* zone) {
  // The day depends on the zone: 23:30 UTC is already the next day at UTC+2.
  return date::floor<date::days>(zone->to_local(at));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text; otherwise "&" to "&&" would keep matching its own
  // result. `from` must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

core::Json StartNotesPayload::to_json() const {
  // A missing appointment id is sent as null, so the key is present either way.
  return core::Json{{"title", title},
                    {"eventKey", event_key},
                    {"appointmentId", appointment_id ? core::Json(*appointment_id) : core::Json(nullptr)},
                    {"startTime", start_time},
                    {"endTime", end_time},
                    {"attendeeNames", attendee_names}};
}

std::optional<TrayMeeting> TrayMeeting::from_live(const parvolen::scheduler::LiveMeeting& live) {
  const auto& m = live.meeting;
  auto start = core::time::parse_rfc3339(m.start_time);
  auto end = core::time::parse_rfc3339(m.end_time);
  if (!start || !end) return std::nullopt;
  // Filled by position, so the order must be that of TrayMeeting's fields: two swapped strings
  // would still compile.
  return TrayMeeting{m.title,           m.start_time, m.end_time, m.attendee_names, m.event_key, m.appointment_id,
                     live.meeting_link, *start,       *end};
}

StartNotesPayload TrayMeeting::payload() const {
  return StartNotesPayload{title, event_key, appointment_id, start_time, end_time, attendee_names};
}

std::optional<std::size_t> pick_next(const std::vector<TrayMeeting>& meetings, TimePoint now) {
  std::optional<std::size_t> running, upcoming;
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    const auto& meeting = meetings[i];
    // Of equal starts, the last running one and the first upcoming one.
    if (in_progress(meeting, now) && (!running || meeting.start >= meetings[*running].start)) running = i;
    if (meeting.start > now && (!upcoming || meeting.start < meetings[*upcoming].start)) upcoming = i;
  }
  // A running meeting wins even when another starts in a minute.
  return running ? running : upcoming;
}

std::string truncate_title(const std::string& title) {
  if (title.empty()) return "Meeting";
  // Characters are counted as UTF-8 sequences: a byte that continues one starts none.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < title.size(); ++i)
    if ((static_cast<unsigned char>(title[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= kTitleLimit) return title;
  // The limit includes the ellipsis: 49 characters become the first 47, less any trailing space,
  // plus the ellipsis. Cutting at a recorded start keeps UTF-8 sequences whole.
  const std::string cut = title.substr(0, starts[kTitleLimit - 1]);
  const std::string_view kept = core::unicode::trim(cut);
  return cut.substr(0, static_cast<std::size_t>(kept.data() - cut.data()) + kept.size()) + "\u2026";
}

std::string meeting_label(const std::string& title, TimePoint start, const date::time_zone* zone, bool running) {
  const auto local = zone->to_local(date::floor<std::chrono::seconds>(start));
  // Trimmed before truncation, so a title of blanks counts as empty and reads "Meeting".
  std::string label = date::format("%H:%M", local) + " " + truncate_title(std::string(core::unicode::trim(title)));
  if (running) label += " \u00B7 now";
  // Doubled last, so that truncation counts "&" as one character and cannot cut a pair in half.
  return replace_all(std::move(label), "&", "&&");
}

std::optional<std::string> https_link(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  auto parsed = core::url::Url::parse(core::unicode::trim(*link));
  if (!parsed || parsed->scheme() != "https") return std::nullopt;
  return parsed->href();
}

TraySection build_section(const std::vector<TrayMeeting>& meetings, TimePoint now, const date::time_zone* zone) {
  auto main = pick_next(meetings, now);
  if (!main) return {};
  const TrayMeeting& next = meetings[*main];
  const bool running = in_progress(next, now);
  NextMeeting section_next;
  section_next.link = https_link(next.meeting_link);
  // With a link the entry shows at any time. Without one it shows from ten minutes before the
  // start until the end: for 10:00 to 10:30, from 09:50 to 10:30 inclusive.
  section_next.can_join = section_next.link || (next.start - kJoinWindow <= now && now <= next.end);
  section_next.label = meeting_label(next.title, next.start, zone, running);
  section_next.start_notes = next.payload();

  std::vector<const TrayMeeting*> later;
  const auto today = local_date(now, zone);
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    const auto& meeting = meetings[i];
    // Other meetings already running are left out; one that starts together with an upcoming pick
    // stays in.
    if (i == *main || meeting.start <= now || meeting.start < next.start) continue;
    // The day limit holds for the later rows only; the next meeting itself may be tomorrow's.
    if (local_date(meeting.start, zone) != today) continue;
    later.push_back(&meeting);
  }
  std::stable_sort(later.begin(), later.end(), [](auto* a, auto* b) { return a->start < b->start; });
  TraySection section;
  for (std::size_t i = 0; i < later.size() && i < kLaterMeetings; ++i)
    section.later_labels.push_back(meeting_label(later[i]->title, later[i]->start, zone, false));
  section.next = std::move(section_next);
  return section;
}

const date::time_zone* local_zone() {
  try {
    // A leading colon is dropped, so ":Europe/Berlin" is looked up as "Europe/Berlin". An unknown
    // name throws and ends in UTC, without a try at the system's zone.
    if (const char* tz = std::getenv("TZ"); tz && *tz) return date::locate_zone(*tz == ':' ? tz + 1 : tz);
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

TraySection current_meeting_section() {
  std::vector<TrayMeeting> meetings;
  // Meetings whose times cannot be parsed are dropped here.
  for (const auto& live : parvolen::scheduler::live_meetings())
    if (auto meeting = TrayMeeting::from_live(live)) meetings.push_back(std::move(*meeting));
  return build_section(meetings, std::chrono::system_clock::now(), local_zone());
}

TraySection cached_meeting_section() {
  auto& cache = TRAY_MEETINGS();
  std::lock_guard lock(cache.mutex);
  return cache.section.value_or(TraySection{});
}

void store_meeting_section(TraySection section) {
  auto& cache = TRAY_MEETINGS();
  std::lock_guard lock(cache.mutex);
  cache.section = std::move(section);
}

bool refresh_meetings_tick(app::AppHandle& app) {
  const TraySection now = current_meeting_section();
  {
    auto& cache = TRAY_MEETINGS();
    std::lock_guard lock(cache.mutex);
    // Before the first store this counts as a change. The lock must end before the rebuild, which
    // stores the section under the same non-recursive mutex.
    if (cache.section && *cache.section == now) return false;
  }
  update_tray_menu_async(app);
  return true;
}

void set_interval(Interval interval) {
  auto& cache = TRAY_MEETINGS();
  std::lock_guard lock(cache.mutex);
  cache.interval = std::move(interval);
}

bool start_meeting_refresh(app::AppHandle& app) {
  if (MEETING_REFRESH_STARTED.exchange(true)) return false;
  app.shell().listen(kAppointmentsEvent, [&app](const core::Json&) { update_tray_menu(app); });
  auto& cache = TRAY_MEETINGS();
  Interval interval;
  {
    std::lock_guard lock(cache.mutex);
    // Copied out so that the timer is set up without the lock: a tick that runs during the set-up
    // takes the same mutex.
    interval = cache.interval;
  }
  if (!interval)
    interval = [&app](std::chrono::milliseconds delay, std::chrono::milliseconds period, std::function<bool()> tick) {
      return std::shared_ptr<void>(app.runtime().every(delay, period, std::move(tick)));
    };
  // The interval's first tick comes at once and does no work: the first look is one period away.
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshPeriod);
  auto loop = interval(period, period, [&app] {
    // The result is not passed on: the tick answers true whether or not the section changed.
    refresh_meetings_tick(app);
    return true;
  });
  std::lock_guard lock(cache.mutex);
  // The timer runs only as long as this pointer is held.
  cache.loop = std::move(loop);
  return true;
}

}  // namespace tray
