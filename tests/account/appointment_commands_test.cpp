/*
 * Runs the appointment commands through the dispatcher against the scripted account service and
 * checks what they answer, what they send and what they log. Each test scripts the service's
 * answers first and then calls commands with ok() or failure(). Commands share one registered
 * scheduler in SCHEDULER, which tests read only under its mutex. A started scheduler works on its
 * own, so tests wait for its first request or event before they judge its effects; TearDown stops
 * whatever is still registered.
 */
#include <gtest/gtest.h>

#include "account/client.h"
#include "account_fixture.h"

namespace account_test {
namespace {

using parvolen::scheduler::SCHEDULER;

class AppointmentCommands : public AccountTest {
 protected:
  // The base fixture queues tasks by default; these tests ask for the runtime mode instead, so
  // they wait with wait_for() and eventually() for background work.
  AppointmentCommands() : AccountTest(fakes::Tasks::runtime) {}
  // The key doubles as the title, and both times come from one reading of the clock, so an event
  // lasts exactly 1800 seconds: a start_in of 600 ends at 2400. Without an appointment the
  // appointmentId member is left out altogether, not set to null, and the origin becomes "google".
  static Json event(const std::string& key, std::optional<std::string> appointment, long long start_in) {
    const auto now = std::chrono::system_clock::now();
    Json e = {{"eventKey", key},
              {"title", key},
              {"start", at_offset(now, start_in)},
              {"end", at_offset(now, start_in + 1800)},
              {"origin", appointment ? "local" : "google"}};
    if (appointment) e["appointmentId"] = *appointment;
    return e;
  }
  std::size_t loops_started() const {
    std::size_t count = 0;
    // The comparison adds 1 for a matching record and 0 otherwise. The message must match in full,
    // so other scheduler lines do not count.
    for (const auto& record : log_.records()) count += record.message == "Meeting scheduler background loop started";
    return count;
  }
};

TEST_F(AppointmentCommands, WithoutAnAccountNothingStartsOrIsFetched) {
  EXPECT_EQ(failure("parvolen_start_scheduler"), "Not connected to parvolen");
  EXPECT_EQ(failure("parvolen_refresh_appointments"), "Not connected to parvolen");
  EXPECT_EQ(failure("parvolen_get_todays_appointments"),
            "Not connected to parvolen. Please connect your account first.");
  EXPECT_EQ(failure("parvolen_get_appointments_in_range"), "Not connected to parvolen");
  EXPECT_EQ(failure("parvolen_sync_transcription", {{"appointmentId", "a1"}}), "Not connected to parvolen");
  // The missing argument is reported even though there is no account either, so arguments are
  // checked before the connection.
  EXPECT_EQ(
      failure("parvolen_sync_transcription"),
      "invalid args `appointmentId` for command `parvolen_sync_transcription`: command parvolen_sync_transcription "
      "missing required key appointmentId");
  EXPECT_EQ(ok("parvolen_is_scheduler_running"), Json(false));
  // Stopping with nothing started is a success, not an error.
  EXPECT_EQ(ok("parvolen_stop_scheduler"), Json(nullptr));
  EXPECT_TRUE(api().requests().empty());
  // Held to the end of the test body and released before TearDown locks the same mutex.
  std::lock_guard slot(SCHEDULER.mutex);
  EXPECT_FALSE(SCHEDULER.scheduler);
}

TEST_F(AppointmentCommands, TwoStartsRunOneTaskAndAStopEndsIt) {
  store_account();
  api().answer(AccountService::kCalendarEvents, {200, Json::array({event("soon", "ap-1", 600)}).dump()});
  EXPECT_EQ(ok("parvolen_start_scheduler"), Json(nullptr));
  EXPECT_EQ(ok("parvolen_start_scheduler"), Json(nullptr));
  EXPECT_TRUE(log_.contains("Meeting scheduler already running"));
  // The loop runs beside the test, so its start is counted only after its first request has
  // reached the service.
  ASSERT_TRUE(api().wait_for(AccountService::kCalendarEvents, 1));
  EXPECT_EQ(loops_started(), 1u);
  EXPECT_EQ(ok("parvolen_is_scheduler_running"), Json(true));

  // A weak pointer watches the scheduler without owning it: it expires only when the last owner,
  // the loop's task included, has let go.
  std::weak_ptr<parvolen::scheduler::MeetingScheduler> alive;
  {
    // The inner scope gives the mutex back before the stop command runs.
    std::lock_guard slot(SCHEDULER.mutex);
    alive = SCHEDULER.scheduler;
  }
  EXPECT_EQ(ok("parvolen_stop_scheduler"), Json(nullptr));
  EXPECT_EQ(ok("parvolen_is_scheduler_running"), Json(false));
  EXPECT_TRUE(parvolen::scheduler::live_meetings().empty());
  EXPECT_TRUE(log_.contains("Meeting scheduler stopped"));
  // The loop wakes from its wait when stopped, instead of sleeping out its 30 seconds.
  EXPECT_TRUE(eventually([&] { return alive.expired(); }));
}

TEST_F(AppointmentCommands, RefreshAnswersTheDayAndEmitsNothing) {
  store_account();
  api().answer(AccountService::kCalendarEvents,
               {200, Json::array({event("later", "ap-2", 3600), event("sooner", "ap-1", 1200)}).dump()});
  EXPECT_EQ(ok("parvolen_start_scheduler"), Json(nullptr));
  ASSERT_TRUE(api().wait_for(AccountService::kCalendarEvents, 1));
  // Without this wait the loop's own event could arrive after the refresh and be taken for one of
  // the command's.
  ASSERT_TRUE(eventually([&] { return !shell_.events("parvolen-appointments-updated").empty(); }));
  ASSERT_EQ(shell_.events("parvolen-appointments-updated").size(), 1u);

  // The new answer has one event under a key the first lacked, so finding "only" proves a fresh
  // fetch and not the list already held.
  api().answer(AccountService::kCalendarEvents, {200, Json::array({event("only", "ap-3", 600)}).dump()});
  const Json day = ok("parvolen_refresh_appointments");
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0]["eventKey"], "only");
  EXPECT_EQ(shell_.events("parvolen-appointments-updated").size(), 1u) << "a command's refresh sends no event";
  // The registered scheduler now holds the refreshed day.
  EXPECT_EQ(parvolen::scheduler::live_meetings().at(0).meeting.event_key, "only");

  const Json today = ok("parvolen_get_todays_appointments");
  EXPECT_EQ(today, day);
}

TEST_F(AppointmentCommands, TheDayWithoutARunningSchedulerIsSortedAndNeverFails) {
  store_account();
  api().answer(AccountService::kCalendarEvents,
               {200, Json::array({event("later", "ap-2", 3600), event("sooner", std::nullopt, 1200)}).dump()});
  const Json day = ok("parvolen_refresh_appointments");
  ASSERT_EQ(day.size(), 2u);
  // The service sent the event 3600 seconds away before the one 1200 seconds away; the answer is
  // ordered by start.
  EXPECT_EQ(day[0]["eventKey"], "sooner");
  // The scripted event had five members, as it has no appointment. The answer has ten, so fields
  // the service left out are still present.
  EXPECT_EQ(day[0].size(), 10u);
  // All three sources have to fail here, since one that still answered could supply the day. The
  // command then gives an empty list instead of an error.
  api().answer(AccountService::kCalendarEvents, {500, "boom"});
  api().answer(AccountService::kToday, {500, "boom"});
  api().answer(AccountService::kPaginated, {500, "boom"});
  EXPECT_EQ(ok("parvolen_get_todays_appointments"), Json::array());
  std::lock_guard slot(SCHEDULER.mutex);
  EXPECT_FALSE(SCHEDULER.scheduler) << "throw-away schedulers are never registered";
}

TEST_F(AppointmentCommands, RangeIsClampedAndKeepsAppointmentsOnly) {
  store_account();
  api().answer(AccountService::kCalendarEvents,
               {200, Json::array({event("calendar", std::nullopt, 60), event("booked", "ap-1", 120)}).dump()});
  // Both limits are exceeded: -5 days back becomes 0 and 1000 days ahead becomes 365. The
  // request's query and the log line below must both show the clamped values.
  const Json range = ok("parvolen_get_appointments_in_range", {{"daysBack", -5}, {"daysAhead", 1000}});
  // Two events came in, but the one without an appointment id is dropped.
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range[0]["appointmentId"], "ap-1");
  // SetUp sets TZ to UTC, so the local day used for these bounds is the UTC day.
  const auto expected = parvolen::client::ParvolenClient::local_day_bounds(0, 365, std::chrono::system_clock::now());
  const auto sent = api().requests(AccountService::kCalendarEvents).back().query_pairs;
  EXPECT_EQ(sent, (core::url::QueryPairs{{"start", expected.start}, {"end", expected.end}}));
  EXPECT_TRUE(log_.contains("Picker window 0d back / 365d ahead: 1 appointment(s)"));

  // A null daysBack counts as missing, as does the absent daysAhead: the defaults are 30 days back
  // and 7 ahead.
  ok("parvolen_get_appointments_in_range", {{"daysBack", nullptr}});
  EXPECT_TRUE(log_.contains("Picker window 30d back / 7d ahead: 1 appointment(s)"));
}

TEST_F(AppointmentCommands, RangeFallsBackToTheAppointmentsAndFailsOnlyWhenBothFail) {
  store_account();
  api().answer(AccountService::kCalendarEvents, {500, "boom"});
  api().answer(
      AccountService::kPaginated,
      {200,
       R"({"data":[{"id":"ap-7","title":"Booked","start":"2030-01-01T10:00:00Z","end":"2030-01-01T11:00:00Z"}]})"});
  const Json range = ok("parvolen_get_appointments_in_range");
  ASSERT_EQ(range.size(), 1u);
  // The fallback's records have only an id, so the event key is built from it with the prefix
  // "appointment:".
  EXPECT_EQ(range[0]["eventKey"], "appointment:ap-7");
  EXPECT_TRUE(log_.contains(core::log::Level::warn,
                            "Unified calendar fetch failed for picker window, falling back to appointments: "));
  // The calendar still answers 500, so both sources now fail, and the error that comes out is that
  // of the fallback, the last one tried.
  api().answer(AccountService::kPaginated, {503, "down"});
  EXPECT_EQ(failure("parvolen_get_appointments_in_range"),
            "Failed to fetch paginated appointments (503 Service Unavailable)");
}

TEST_F(AppointmentCommands, SyncSendsTimesOnlyAsAPairAndAnswersTheOutcome) {
  store_account();
  struct Row {
    Json args;
    std::string body;
  };
  // A start alone is dropped and leaves an empty object. With both times the pair is sent, while
  // null texts are left out. An end alone is dropped, but the transcription beside it still goes.
  for (const auto& row :
       {Row{{{"appointmentId", "a1"}, {"actualStartAt", "S"}}, "{}"},
        Row{{{"appointmentId", "a1"},
             {"transcription", nullptr},
             {"summary", nullptr},
             {"actualStartAt", "S"},
             {"actualEndAt", "E"}},
            R"({"actualEndAt":"E","actualStartAt":"S"})"},
        Row{{{"appointmentId", "a1"}, {"transcription", "T"}, {"actualEndAt", "E"}}, R"({"transcription":"T"})"}}) {
    EXPECT_EQ(ok("parvolen_sync_transcription", row.args),
              (Json{{"ok", true}, {"refused", false}, {"message", nullptr}}));
    EXPECT_EQ(api().requests(AccountService::kTranscription).back().body, row.body) << row.args.dump();
  }
  // A 409 is an outcome and not a command error: the call succeeds with refused set. This body is
  // not JSON, so a stock message stands in for the service's own; the next case takes the message
  // from the body.
  api().answer(AccountService::kTranscription, {409, "not json", "text/plain"});
  EXPECT_EQ(
      ok("parvolen_sync_transcription", {{"appointmentId", "a1"}}),
      (Json{{"ok", false}, {"refused", true}, {"message", "parvolen refused this upload for this appointment."}}));
  api().answer(AccountService::kTranscription, {409, R"({"message":"Meeting already has notes"})"});
  EXPECT_EQ(ok("parvolen_sync_transcription", {{"appointmentId", "a1"}})["message"], "Meeting already has notes");
  // Other than a 409, a 500 makes the command itself fail.
  api().answer(AccountService::kTranscription, {500, "boom"});
  EXPECT_EQ(failure("parvolen_sync_transcription", {{"appointmentId", "a1"}}),
            "Failed to update transcription (500 Internal Server Error)");
}

}  // namespace
}  // namespace account_test
