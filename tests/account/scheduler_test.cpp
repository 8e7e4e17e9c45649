/*
 * Checks which meeting announcements the scheduler makes, when, and with what payload, on a clock
 * that starts at kNow. A test sets the answers of the calendar and notetaker endpoints, lets
 * refresh_appointments() fill the scheduler's cache from them, and then runs
 * check_and_emit_events(), whose events are read back from the recording shell. Most tests make
 * that pass by hand; the last ones start the background loop and drive it wake by wake through the
 * sleeper. The running scheduler sits in a process-wide slot, so a test that starts the loop also
 * stops it.
 */
#include "account/scheduler.h"

#include <gtest/gtest.h>

#include <thread>

#include "account_fixture.h"

namespace account_test {
namespace {

using parvolen::client::ParvolenClient;
using parvolen::scheduler::MeetingScheduler;
using Clock = std::chrono::system_clock;

// Now, on every scheduler of these tests: a whole second, so offsets in seconds are exact.
const Clock::time_point kNow = core::time::parse_rfc3339("2025-06-02T09:00:00Z").value();

// A calendar event `start_in` seconds from now, ending `end_in` seconds from now; an appointment meeting
// unless `appointment` is none.
Json event(long long start_in, long long end_in, std::optional<std::string> appointment = "ap-1") {
  // The key is made of the two offsets, so event(-89, 900) has the key "key--89-900", by which
  // tests find it again.
  Json e = {{"eventKey", "key-" + std::to_string(start_in) + "-" + std::to_string(end_in)},
            {"title", "Weekly"},
            {"start", at_offset(kNow, start_in)},
            {"end", at_offset(kNow, end_in)},
            {"origin", appointment ? "local" : "google"}};
  // Without an appointment the field is absent rather than null. The rows below expect such an
  // event to give the calendar prompt in place of approaching or starting.
  if (appointment) e["appointmentId"] = *appointment;
  return e;
}

class SchedulerTest : public AccountTest {
 protected:
  // A scheduler on virtual time whose cache holds `events` (and whose coverage the notetaker feed gives).
  std::shared_ptr<MeetingScheduler> scheduler_with(const Json& events, const Json& notetaker = Json::array()) {
    // Both answers have to be in place before the refresh below, which fetches them. To change
    // what a scheduler knows, a test sets a new answer and refreshes again.
    api().answer(AccountService::kCalendarEvents, {200, events.dump()});
    api().answer(AccountService::kNotetaker, {200, notetaker.dump()});
    // The scheduler is given the address of clock_, so moving the clock moves the scheduler's idea
    // of now, and the clock has to outlive it.
    auto scheduler = std::make_shared<MeetingScheduler>(ParvolenClient("key-1", "user-1", clock_),
                                                        parvolen::scheduler::Timing{&clock_, sleeper_});
    scheduler->refresh_appointments();
    return scheduler;
  }
  // Marks it running, as its loop does, without starting one.
  static void mark_running(MeetingScheduler& scheduler) { scheduler.state()->running.start(); }

  // Leaves out the notice the loop sends after a refresh and keeps the order of the rest. The
  // shell's record spans the whole test, so the names of several schedulers add up here, while an
  // emit that failed is missing.
  std::vector<std::string> announced() const {
    std::vector<std::string> names;
    for (const auto& name : shell_.names())
      if (name != "parvolen-appointments-updated") names.push_back(name);
    return names;
  }

  core::ManualClock clock_{kNow};
  // Built on clock_, so a wake also moves the time on by the period slept, 30 s in the loop's
  // case.
  std::shared_ptr<StepSleeper> sleeper_ = std::make_shared<StepSleeper>(clock_);
};

// The name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores. The announced list is in the order of emission.
struct WindowRow {
  const char* name;
  Json event;
  Json notetaker;
  std::vector<std::string> announced;
};

// Uses WithParamInterface because TestWithParam would bring in a second ::testing::Test base
// beside the fixture's own.
class SchedulerWindows : public SchedulerTest, public ::testing::WithParamInterface<WindowRow> {};

TEST_P(SchedulerWindows, AnnounceEachKindInsideItsWindowOnly) {
  auto scheduler = scheduler_with(Json::array({GetParam().event}), GetParam().notetaker);
  mark_running(*scheduler);
  scheduler->check_and_emit_events(app_);
  EXPECT_EQ(announced(), GetParam().announced);
  // The refresh in scheduler_with() emits nothing by itself, so each event here is an
  // announcement. The eight fields are those spelled out in AnnouncementPayloadAndLogLine.
  for (const auto& payload : shell_.events()) {
    EXPECT_EQ(payload.payload["eventKey"], GetParam().event.value("eventKey", payload.payload["eventKey"]));
    EXPECT_EQ(payload.payload.size(), 8u) << payload.payload.dump();
  }
}

const std::string kApproaching = "parvolen-meeting-approaching";
const std::string kStarting = "parvolen-meeting-starting";
const std::string kEnding = "parvolen-meeting-ending";
const std::string kPrompt = "parvolen-calendar-meeting-prompt";
const Json kNone = Json::array();
// One notetaker entry for ap-1, the appointment event() uses by default. The captures "bot" and
// "connect" cover a meeting; "desktop" does not, nor does any entry that will not record.
Json covered(std::string capture, bool will_record = true) {
  return Json::array({{{"appointmentId", "ap-1"}, {"willRecord", will_record}, {"capture", capture}}});
}
Json flagged(Json e, const char* key, Json value) {
  e[key] = std::move(value);
  return e;
}
WindowRow row(const char* name, Json e, std::vector<std::string> announced, Json notetaker = kNone) {
  return {name, std::move(e), std::move(notetaker), std::move(announced)};
}

// Rows sit on both sides of each edge. Approaching runs from 90 s to 1 s before the start,
// starting from the start to 599 s after it, ending from 30 s before the end to 30 s after it.
// Each window is judged alone: a meeting from -100 to -50 still gets its starting, though its
// ending closed 20 s ago. The prompt runs from 90 s before the start to 599 s after, but stops at
// the end, so an end at 1 prompts and an end at 0 does not. Coverage takes away the starting and
// leaves the other two.
INSTANTIATE_TEST_SUITE_P(
    Scheduler, SchedulerWindows,
    ::testing::Values(row("Approaching90", event(90, 1800), {kApproaching}), row("NotYet91", event(91, 1800), {}),
                      row("Approaching1", event(1, 1800), {kApproaching}),
                      row("StartingAt0", event(0, 1800), {kStarting}),
                      row("Starting599Late", event(-599, 1800), {kStarting}), row("Too600Late", event(-600, 1800), {}),
                      row("ShortMeetingStartsAfterItsEnd", event(-100, -50), {kStarting}),
                      row("EndingIn30", event(-1800, 30), {kEnding}), row("Ended30Ago", event(-1800, -30), {kEnding}),
                      row("EndingIn31", event(-1800, 31), {}), row("Ended31Ago", event(-1800, -31), {}),
                      row("StartAndEndTogether", event(-10, 20), {kStarting, kEnding}),
                      row("CoveredByBotHasNoStart", event(0, 20), {kEnding}, covered("bot")),
                      row("CoveredStillApproaches", event(60, 900), {kApproaching}, covered("connect")),
                      row("DesktopCaptureDoesNotCover", event(0, 900), {kStarting}, covered("desktop")),
                      row("NotRecordingDoesNotCover", event(0, 900), {kStarting}, covered("bot", false)),
                      row("PromptFrom90Before", event(90, 900, std::nullopt), {kPrompt}),
                      row("NoPromptAt91", event(91, 900, std::nullopt), {}),
                      row("Prompt599Late", event(-599, 1, std::nullopt), {kPrompt}),
                      row("NoPromptOnceEnded", event(-599, 0, std::nullopt), {}),
                      row("NoPrompt600Late", event(-600, 900, std::nullopt), {}),
                      row("AllDayLeftOut", flagged(event(0, 900), "allDay", true), {}),
                      row("CancelledLeftOut", flagged(event(0, 900), "isCancelled", true), {}),
                      row("BufferLeftOut", flagged(event(0, 900), "origin", "flexBuffer"), {}),
                      row("TimeWithoutOffsetLeftOut", flagged(event(0, 900), "start", "2025-06-02 09:00:00"), {}),
                      row("UnreadableTimeLeftOut", flagged(event(0, 900), "end", "soon"), {})),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, AnnouncementPayloadAndLogLine) {
  Json e = event(45, 900);
  // A title of white space counts as none, so one is made from the attendees.
  e["title"] = " ";
  // One attendee for each way to a name: fullname gives A, firstname gives B, and the third, with
  // a last name and an address, goes by c@x. The fourth has a last name alone and shows up in
  // neither the names nor the title.
  e["attendees"] = Json::array(
      {{{"fullname", "A"}}, {{"firstname", "B"}}, {{"lastname", "C"}, {"email", "c@x"}}, {{"lastname", "D"}}});
  auto scheduler = scheduler_with(Json::array({e}));
  mark_running(*scheduler);
  scheduler->check_and_emit_events(app_);
  ASSERT_EQ(shell_.events().size(), 1u);
  // Compares the whole object, so an added, dropped or renamed field fails here.
  EXPECT_EQ(shell_.events()[0].payload, (Json{{"eventKey", "key-45-900"},
                                              {"appointmentId", "ap-1"},
                                              {"title", "Meeting with A, B, c@x"},
                                              {"startTime", at_offset(kNow, 45)},
                                              {"endTime", at_offset(kNow, 900)},
                                              {"attendeeNames", {"A", "B", "c@x"}},
                                              {"origin", "local"},
                                              {"eventType", "approaching"}}));
  EXPECT_TRUE(log_.contains("Meeting approaching in 45s: Meeting with A, B, c@x"));
}

TEST_F(SchedulerTest, EachKindOnceForTheSchedulersLifeAlsoWhenTheEmitFailed) {
  auto scheduler = scheduler_with(Json::array({event(-10, 20)}));
  mark_running(*scheduler);
  // The event at -10 and 20 is inside the starting and the ending window at once. The failed
  // starting must not hold back the ending made in the same pass.
  shell_.fail_next(kStarting);
  scheduler->check_and_emit_events(app_);
  EXPECT_TRUE(log_.contains(core::log::Level::error, "Failed to emit meeting-starting event: window is gone"));
  EXPECT_EQ(announced(), (std::vector<std::string>{kEnding}));
  // Now the start is 15 s past and the end 15 s ahead. Both windows are still open, so the silence
  // comes from the scheduler's memory and not from the time.
  clock_.advance(5s);
  scheduler->check_and_emit_events(app_);
  EXPECT_EQ(announced(), (std::vector<std::string>{kEnding})) << "neither kind is made again";

  // A fresh scheduler announces again.
  auto fresh = scheduler_with(Json::array({event(-10, 20)}));
  mark_running(*fresh);
  fresh->check_and_emit_events(app_);
  // The first name is left from the first scheduler; the fresh one added the other two.
  EXPECT_EQ(announced(), (std::vector<std::string>{kEnding, kStarting, kEnding}));
}

TEST_F(SchedulerTest, WithoutEventKeyTheKeyIsOriginStartEndTitle) {
  Json e = event(0, 600);
  e.erase("eventKey");
  auto scheduler = scheduler_with(Json::array({e}));
  mark_running(*scheduler);
  scheduler->check_and_emit_events(app_);
  ASSERT_EQ(shell_.payloads(kStarting).size(), 1u);
  EXPECT_EQ(shell_.payloads(kStarting)[0]["eventKey"],
            "local|" + at_offset(kNow, 0) + "|" + at_offset(kNow, 600) + "|Weekly");

  // A new title is a new key: announced again. A moved event that keeps its eventKey is not.
  e["title"] = "Weekly (moved)";
  // Takes the key that event(0, 600) gets by default, but starts 20 s earlier, which is still
  // inside the starting window.
  Json keyed = event(-20, 600);
  keyed["eventKey"] = "key-0-600";
  api().answer(AccountService::kCalendarEvents, {200, Json::array({e}).dump()});
  scheduler->refresh_appointments();
  scheduler->check_and_emit_events(app_);
  EXPECT_EQ(shell_.payloads(kStarting).size(), 2u);

  auto by_key = scheduler_with(Json::array({event(0, 600)}));
  mark_running(*by_key);
  by_key->check_and_emit_events(app_);
  api().answer(AccountService::kCalendarEvents, {200, Json::array({keyed}).dump()});
  by_key->refresh_appointments();
  by_key->check_and_emit_events(app_);
  // Two came from the first scheduler and one from the first pass of by_key; a forgotten key would
  // have made a fourth.
  EXPECT_EQ(shell_.payloads(kStarting).size(), 3u) << "the moved event kept its key";
}

TEST_F(SchedulerTest, UpcomingListComputesMinutesCurrentAndCoverageSortedByStartText) {
  Json late = event(89, 900, "ap-2");
  Json early = event(-89, 900, "ap-1");
  Json at_start = event(0, 60, "ap-3");
  Json at_end = event(-60, 0, std::nullopt);
  auto scheduler = scheduler_with(Json::array({late, early, at_start, at_end}), covered("bot"));
  const auto meetings = scheduler->get_upcoming_meetings();
  ASSERT_EQ(meetings.size(), 4u);
  std::vector<std::string> starts;
  for (const auto& meeting : meetings) starts.push_back(meeting.start_time);
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
  const auto find = [&](const std::string& key) {
    return *std::find_if(meetings.begin(), meetings.end(), [&](const auto& m) { return m.event_key == key; });
  };
  // Minutes are cut toward zero: 89 s gives 1 and -89 s gives -1, not -2.
  EXPECT_EQ(find("key-89-900").minutes_until_start, 1);
  EXPECT_EQ(find("key--89-900").minutes_until_start, -1);
  EXPECT_TRUE(find("key--89-900").covered_by_notetaker);
  EXPECT_FALSE(find("key-89-900").covered_by_notetaker);
  EXPECT_TRUE(find("key-0-60").is_current) << "at exactly the start";
  EXPECT_TRUE(find("key--60-0").is_current) << "at exactly the end";
  EXPECT_FALSE(find("key-89-900").is_current);
  EXPECT_EQ(find("key--89-900").to_json().size(), 10u);
  // Lists made outside the scheduler carry no coverage.
  auto plain = parvolen::scheduler::meetings_from_events(scheduler->refresh_appointments(), clock_);
  // Even ap-1, covered inside the scheduler, reads as uncovered here, because this function is
  // handed the events and a clock but no coverage.
  EXPECT_TRUE(std::none_of(plain.begin(), plain.end(), [](const auto& m) { return m.covered_by_notetaker; }));
}

TEST_F(SchedulerTest, NotetakerFailureKeepsTheCoverageAndItsAbsenceEmptiesIt) {
  auto scheduler = scheduler_with(Json::array({event(0, 600)}), covered("bot"));
  EXPECT_TRUE(scheduler->get_upcoming_meetings().at(0).covered_by_notetaker);
  EXPECT_TRUE(log_.contains("1 upcoming meeting(s) already covered by a notetaker"));
  // A server error says nothing about who records, so the last known coverage stays. Dropping it
  // would announce the start of a meeting that a bot already takes.
  api().answer(AccountService::kNotetaker, {500, "boom"});
  scheduler->refresh_appointments();
  EXPECT_TRUE(scheduler->get_upcoming_meetings().at(0).covered_by_notetaker);
  EXPECT_TRUE(log_.contains(
      core::log::Level::warn,
      "Could not read notetaker coverage (Failed to fetch notetaker meetings (500)); auto-start unchanged"));
  // A 404 counts as an answer, namely that there is no notetaker, so the coverage goes.
  api().answer(AccountService::kNotetaker, {404, ""});
  scheduler->refresh_appointments();
  EXPECT_FALSE(scheduler->get_upcoming_meetings().at(0).covered_by_notetaker);
}

TEST_F(SchedulerTest, TheCalendarFailingFallsBackToTheAppointments) {
  api().answer(AccountService::kToday,
               {200, R"([{"id":"ap-9","start":"2025-06-02T09:05:00Z","end":"2025-06-02T09:30:00Z"}])"});
  auto scheduler = scheduler_with(Json::array());
  api().answer(AccountService::kCalendarEvents, {500, "boom"});
  const auto day = scheduler->refresh_appointments();
  // The first refresh cached an empty calendar. The fallback both returns the appointment and
  // replaces that cache, as the upcoming list shows; the key is made from the appointment's id,
  // and the missing title becomes "Meeting".
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0].event_key, "appointment:ap-9");
  EXPECT_EQ(scheduler->get_upcoming_meetings().at(0).title, "Meeting");
  EXPECT_TRUE(log_.contains(core::log::Level::warn,
                            "Unified calendar fetch failed, falling back to appointments: Failed to fetch calendar "
                            "events (500 Internal Server Error)"));
}

TEST_F(SchedulerTest, TheLoopRefreshesAtItsFirstPassAndEveryTenthWakeOnVirtualTime) {
  // Starts 100 s from now: approaching at the first wake (70 s), starting at the fourth (-20 s).
  auto scheduler = scheduler_with(Json::array({event(100, 1900)}));
  // scheduler_with() has already fetched once; clearing leaves the loop's own requests to count.
  api().clear_requests();
  std::weak_ptr<MeetingScheduler> alive = scheduler;
  parvolen::scheduler::start_background_loop(scheduler, app_);
  parvolen::scheduler::start_background_loop(scheduler, app_);
  EXPECT_TRUE(log_.contains("Meeting scheduler already running, skipping start"));
  // With the test's reference gone, the scheduler lives on through the loop, so the weak pointer
  // can tell at the end that the task let go of it.
  scheduler.reset();

  ASSERT_TRUE(sleeper_->first_sleep());
  EXPECT_EQ(api().count(AccountService::kCalendarEvents), 1u);
  // At 100 s the meeting is still outside the 90 s window, so the first pass sends its refresh
  // notice alone.
  EXPECT_EQ(shell_.names(), (std::vector<std::string>{"parvolen-appointments-updated"}));
  EXPECT_EQ(parvolen::scheduler::live_meetings().size(), 1u);

  ASSERT_TRUE(sleeper_->wake());
  EXPECT_EQ(announced(), (std::vector<std::string>{kApproaching}));
  // These wakes put the start at 40 s, 10 s and -20 s. Approaching is not repeated, and the last
  // of them opens the starting window.
  ASSERT_TRUE(sleeper_->wake(3));
  EXPECT_EQ(announced(), (std::vector<std::string>{kApproaching, kStarting}));
  ASSERT_TRUE(sleeper_->wake(5));
  EXPECT_EQ(api().count(AccountService::kCalendarEvents), 1u) << "wakes 1 to 9 only announce";
  ASSERT_TRUE(sleeper_->wake());
  EXPECT_EQ(api().count(AccountService::kCalendarEvents), 2u) << "the tenth wake refreshes";
  EXPECT_EQ(shell_.events("parvolen-appointments-updated").size(), 2u);
  EXPECT_TRUE(log_.contains("Refreshed appointments: 1 upcoming meetings"));
  ASSERT_TRUE(sleeper_->wake(10));
  EXPECT_EQ(api().count(AccountService::kCalendarEvents), 3u);
  for (auto period : sleeper_->periods()) EXPECT_EQ(period, 30s);

  // Stopping: the live list is empty at once, and the loop ends.
  {
    std::lock_guard slot(parvolen::scheduler::SCHEDULER.mutex);
    // The reference from lock() is a temporary that ends with this statement, so it does not keep
    // the scheduler alive.
    alive.lock()->stop();
  }
  EXPECT_TRUE(parvolen::scheduler::live_meetings().empty());
  const std::size_t sleeps = sleeper_->sleeps();
  // The loop is still inside its sleep when the stop is requested; interrupting ends that sleep,
  // and the count taken before shows that no other one follows.
  sleeper_->interrupt();
  EXPECT_TRUE(eventually([&] { return alive.expired(); })) << "the loop's task ended";
  EXPECT_EQ(sleeper_->sleeps(), sleeps);
  EXPECT_TRUE(log_.contains("Meeting scheduler stop requested"));
}

TEST_F(SchedulerTest, LiveMeetingsCarryTheLinkAndTheCoverage) {
  EXPECT_TRUE(parvolen::scheduler::live_meetings().empty()) << "no scheduler runs";
  Json linked = event(30, 900);
  linked["meetingLink"] = "https://meet.example/a";
  Json blank = event(40, 900, "ap-2");
  blank["meetingLink"] = "  ";
  // The later meeting is put in first, so the order checked below comes from the scheduler and not
  // from the answer.
  auto scheduler = scheduler_with(Json::array({blank, linked}), covered("bot"));
  parvolen::scheduler::start_background_loop(scheduler, app_);
  // Once the loop sleeps, its first pass is over and the live list is filled.
  ASSERT_TRUE(sleeper_->first_sleep());
  const auto live = parvolen::scheduler::live_meetings();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].meeting.event_key, "key-30-900");
  EXPECT_EQ(live[0].meeting_link, "https://meet.example/a");
  EXPECT_TRUE(live[0].meeting.covered_by_notetaker);
  EXPECT_EQ(live[1].meeting_link, std::nullopt);
  scheduler->stop();
  sleeper_->interrupt();
  EXPECT_TRUE(parvolen::scheduler::live_meetings().empty());
}

}  // namespace
}  // namespace account_test
