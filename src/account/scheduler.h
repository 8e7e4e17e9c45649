#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "account/client.h"
#include "core/clock.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// The meeting scheduler: keeps the signed-in user's meetings of the local day in memory, sends the day's
// list to the interface, and announces each meeting once as it approaches, starts and ends. Its loop wakes
// every 30 seconds and refreshes from the account service on the first pass and every tenth wake.
namespace parvolen::scheduler {

using client::ParvolenCalendarEvent;
using client::ParvolenClient;
using core::Json;

// A meeting of the day as the interface receives it.
struct UpcomingMeeting {
  std::string event_key;
  std::optional<std::string> appointment_id;
  std::string title;
  std::string start_time;
  std::string end_time;
  std::vector<std::string> attendee_names;
  std::string origin;
  std::int64_t minutes_until_start = 0;
  bool is_current = false;
  bool covered_by_notetaker = false;

  Json to_json() const;
  friend bool operator==(const UpcomingMeeting&, const UpcomingMeeting&) = default;
};

// One entry of the live list the tray reads.
struct LiveMeeting {
  UpcomingMeeting meeting;
  std::optional<std::string> meeting_link;  // none when the event has none or only white space
};

// The running flag: an atomic the loop reads without locks, and a wake-up for a loop that waits.
class RunningFlag {
 public:
  bool load() const { return value_.load(); }
  // Sets the flag; answers what it was.
  bool start();
  void clear();
  // Waits up to `period`; returns early when the flag clears.
  void wait_while_set(std::chrono::milliseconds period);

 private:
  std::atomic<bool> value_{false};
  std::mutex mutex_;
  std::condition_variable cleared_;
};

// How the loop waits between passes. The real one waits on the clock (and stops waiting when the
// scheduler stops); tests step through the wakes on virtual time.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::seconds period, RunningFlag& running) = 0;
};
std::shared_ptr<Sleeper> real_sleeper();

struct Timing {
  const core::Clock* clock = &core::system_clock();
  std::shared_ptr<Sleeper> sleeper = real_sleeper();
};

inline constexpr std::chrono::seconds kWakePeriod{30};
inline constexpr int kRefreshEveryWakes = 10;

class MeetingScheduler {
 public:
  explicit MeetingScheduler(ParvolenClient client, Timing timing = {});

  // Clears the running flag; the loop ends at its next look at it.
  void stop();
  bool running() const { return state_->running.load(); }

  // Today's events from the unified calendar, else from the appointments; the notetaker's coverage with
  // them. Replaces the cache (and the coverage when the notetaker feed could be read); never fails.
  std::vector<ParvolenCalendarEvent> refresh_appointments();
  // The cached day as upcoming meetings, coverage included, sorted by start text.
  std::vector<UpcomingMeeting> get_upcoming_meetings() const;
  // One pass of announcements over the cache at the current time.
  void check_and_emit_events(app::AppHandle& app);

  // What the scheduler, its loop and the live view share. Locks: events before coverage; a key set only
  // while both are held for reading.
  struct State {
    std::shared_mutex events_mutex;
    std::vector<ParvolenCalendarEvent> events;
    std::shared_mutex coverage_mutex;
    std::set<std::string> coverage;
    RunningFlag running;
    std::shared_mutex prompted_mutex;  // approaching and calendar prompts
    std::set<std::string> prompted;
    std::shared_mutex started_mutex;
    std::set<std::string> started;
    std::shared_mutex ended_mutex;
    std::set<std::string> ended;
  };

  const std::shared_ptr<State>& state() const { return state_; }
  const Timing& timing() const { return timing_; }

 private:
  ParvolenClient client_;
  Timing timing_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts the loop as a task of the application's runtime unless this scheduler already runs; the loop
// holds the scheduler until it ends. Makes this scheduler the one the live list shows.
void start_background_loop(std::shared_ptr<MeetingScheduler> scheduler, app::AppHandle& app);

// The process's registered scheduler: filled, read and emptied by the commands, emptied by connecting
// with a key and by signing out. Lock after CONNECTION when both are needed.
struct SchedulerSlot {
  std::mutex mutex;
  std::shared_ptr<MeetingScheduler> scheduler;
};
inline SchedulerSlot SCHEDULER;

// Takes the registered scheduler out and stops it ("Meeting scheduler stopped"); the caller holds
// SCHEDULER's lock. Answers whether one was there.
bool stop_registered(SchedulerSlot& slot);

// The last started scheduler's meetings at its clock's now while it runs, sorted; empty otherwise.
std::vector<LiveMeeting> live_meetings();

// --- the rules, for the commands and tests ---

// The events that take part: not all-day, not cancelled, origin not "flexBuffer", start and end RFC 3339
// times with an offset.
std::optional<UpcomingMeeting> to_upcoming_meeting(const ParvolenCalendarEvent& event,
                                                   std::chrono::system_clock::time_point now);
std::vector<std::string> extract_attendee_names(
    const std::optional<std::vector<records::AppointmentAttendee>>& attendees);
std::string build_meeting_title(const ParvolenCalendarEvent& event, const std::vector<std::string>& names);
// `eventKey`, else origin|start|end|title as received.
std::string event_key(const ParvolenCalendarEvent& event);
// Events outside today as upcoming meetings at the current time (no coverage), sorted.
std::vector<UpcomingMeeting> meetings_from_events(const std::vector<ParvolenCalendarEvent>& events,
                                                  const core::Clock& clock = core::system_clock());

}  // namespace parvolen::scheduler
