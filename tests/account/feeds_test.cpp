/*
 * Calls ParvolenClient's appointment, calendar and inbox reads against canned HTTP answers and
 * checks the returned value, the error text and the log lines. The AccountTest cases set an answer
 * per endpoint, make the call, then look at what the service counted and what log_ captured.
 * Setting an endpoint again replaces its answer, so one test can walk through several bodies. The
 * conversion, prefix and day-bound tests call their functions directly. The day bounds get a fixed
 * instant, and their zone comes from the process-wide TZ variable.
 */
#include <gtest/gtest.h>

#include "account/client.h"
#include "account_fixture.h"
#include "core/json_reader.h"

namespace account_test {
namespace {

using parvolen::client::DayBounds;
using parvolen::client::ParvolenClient;
using parvolen::records::ParvolenAppointment;
using parvolen::records::ParvolenCalendarEvent;

// Reducing the list to its ids keeps order and count, so one comparison catches a missing, extra
// or swapped appointment.
std::vector<std::string> ids(const std::vector<ParvolenAppointment>& appointments) {
  std::vector<std::string> out;
  for (const auto& appointment : appointments) out.push_back(appointment.id);
  return out;
}

// A row with falls_back set leaves ids empty, because the test then expects the fixed fallback-1
// and does not look at ids.
struct TodayRow {
  const char* name;
  Answer today;
  std::vector<std::string> ids;
  bool falls_back;
};

class TodayShapes : public AccountTest, public ::testing::WithParamInterface<TodayRow> {};

// The paginated endpoint has an answer in each row, so a fallback that should not happen shows up
// twice: as the id fallback-1 and as a request count of 1 instead of 0.
TEST_P(TodayShapes, AreReadInTheirOrderAndFallBackWhenNothingCame) {
  const TodayRow& row = GetParam();
  api().answer(AccountService::kToday, row.today);
  api().answer(AccountService::kPaginated, {200, R"({"data":[{"id":"fallback-1"}]})"});
  const auto appointments = ParvolenClient("key-1", "user-1").get_todays_appointments();
  EXPECT_EQ(ids(appointments), row.falls_back ? std::vector<std::string>{"fallback-1"} : row.ids);
  EXPECT_EQ(api().count(AccountService::kPaginated), row.falls_back ? 1u : 0u);
  // The whole query is compared, so an additional parameter fails the test just as a wrong zone
  // does.
  EXPECT_EQ(api().requests(AccountService::kToday).at(0).query_pairs, (core::url::QueryPairs{{"timezone", "UTC"}}));
}

// A bare array, a page with data, a page with appointments and a lone appointment are all
// accepted, and data wins when a page has both keys. Reading is all or nothing: in
// OneItemWithoutId the good a1 is dropped with its neighbour and the result is fallback-1. An
// empty array is valid JSON but still leads to the fallback, the same as a 500 or an HTML body.
INSTANTIATE_TEST_SUITE_P(
    Feeds, TodayShapes,
    ::testing::Values(
        TodayRow{"Array", {200, R"([{"id":"a1"},{"id":"a2","title":"Two"}])"}, {"a1", "a2"}, false},
        TodayRow{"PageData", {200, R"({"data":[{"id":"d1"}],"total":1})"}, {"d1"}, false},
        TodayRow{"PageAppointments", {200, R"({"appointments":[{"id":"p1"}]})"}, {"p1"}, false},
        TodayRow{"BothTakeData", {200, R"({"data":[{"id":"d1"}],"appointments":[{"id":"p1"}]})"}, {"d1"}, false},
        TodayRow{"SingleAppointment", {200, R"({"id":"s1","title":"Standalone"})"}, {"s1"}, false},
        TodayRow{"NeitherShape", {200, R"({"page":0})"}, {}, true},
        TodayRow{"OneItemWithoutId", {200, R"([{"id":"a1"},{"title":"no id"}])"}, {}, true},
        TodayRow{"EmptyArray", {200, "[]"}, {}, true}, TodayRow{"ServerError", {500, "boom"}, {}, true},
        TodayRow{"NotJson", {200, "<html>", "text/html"}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller gets a plain list with no error channel, so when both requests fail the log is where
// the reason can be found.
TEST_F(AccountTest, TodayWithBothFeedsFailingIsAnEmptyList) {
  api().answer(AccountService::kToday, {500, "boom"});
  api().answer(AccountService::kPaginated, {502, "gateway"});
  EXPECT_TRUE(ParvolenClient("key-1", "user-1").get_todays_appointments().empty());
  // The warning embeds the paginated call's own error, which is built from the status code and its
  // reason phrase; the body text "gateway" does not appear in it.
  EXPECT_TRUE(
      log_.contains(core::log::Level::warn,
                    "Paginated fallback also failed: Failed to fetch paginated appointments (502 Bad Gateway)"));
  // The primary request failed with a 500 here, yet it is logged as 0 appointments, so this line
  // alone does not tell a failure from an empty day.
  EXPECT_TRUE(log_.contains("Primary /appointment/today returned 0 appointments"));
}

// A range read makes one request and does not follow further pages. The 250 items of 400 come back
// as a success, and the warning is the sign that 150 are absent.
TEST_F(AccountTest, RangeKeepsEveryItemOfItsOnePageAndWarnsWhenMoreExist) {
  Json page = {{"data", Json::array()}, {"page", 0}, {"pageSize", 250}, {"total", 400}};
  for (int i = 0; i < 250; ++i) page["data"].push_back({{"id", "a" + std::to_string(i)}});
  api().answer(AccountService::kPaginated, {200, page.dump()});
  auto appointments = ParvolenClient("key-1", "user-1").get_appointments_between("S", "E");
  ASSERT_TRUE(appointments) << appointments.error();
  EXPECT_EQ(appointments->size(), 250u);
  EXPECT_EQ(api().count(AccountService::kPaginated), 1u);
  EXPECT_TRUE(log_.contains(core::log::Level::warn, "holds 250 of 400 appointments"));

  // Without clearing, the "holds" warning from the first half would still be captured and the last
  // check of this test would fail.
  log_.clear();
  // A bare array carries no total to compare with its two items, so no warning is due.
  api().answer(AccountService::kPaginated, {200, R"([{"id":"x1"},{"id":"x2"}])"});
  EXPECT_EQ(ids(ParvolenClient("key-1", "user-1").get_appointments_between("S", "E").value()),
            (std::vector<std::string>{"x1", "x2"}));
  EXPECT_FALSE(log_.contains("holds"));
}

// An answer with status 200 that fits no known shape counts as success with an empty list and
// leaves its body in the log. A failing status is returned as an error instead, so callers can
// tell the two apart.
TEST_F(AccountTest, RangeInNoShapeIsEmptyWithAWarning) {
  api().answer(AccountService::kPaginated, {200, R"({"data":[{"title":"no id"}]})"});
  EXPECT_TRUE(ParvolenClient("key-1", "user-1").get_appointments_between("S", "E").value().empty());
  EXPECT_TRUE(
      log_.contains(core::log::Level::warn, R"(Could not parse paginated response: {"data":[{"title":"no id"}]})"));
  api().answer(AccountService::kPaginated, {404, "missing"});
  EXPECT_EQ(ParvolenClient("key-1", "user-1").get_appointments_between("S", "E").error(),
            "Failed to fetch paginated appointments (404 Not Found)");
}

// Events are stricter than appointments: one unreadable item turns the whole call into an error,
// with no fallback and no partial list. The complete event A is lost along with B.
TEST_F(AccountTest, OneCalendarEventWithoutOriginFailsTheWholeCall) {
  api().answer(AccountService::kCalendarEvents,
               {200, R"([{"title":"A","start":"s","end":"e","origin":"google"},{"title":"B","start":"s","end":"e"}])"});
  auto events = ParvolenClient("key-1", "user-1").get_calendar_events_between("a", "b");
  ASSERT_FALSE(events);
  EXPECT_TRUE(events.error().starts_with("Failed to parse calendar events: ")) << events.error();
  // The error has to name the missing key, otherwise a failed list gives no hint which field broke
  // it.
  EXPECT_NE(events.error().find("origin"), std::string::npos) << events.error();

  // Optional fields may be absent or null. The null isCancelled must read as no value, which is
  // different from false, and an attendee with just a fullname is enough.
  api().answer(AccountService::kCalendarEvents,
               {200, R"([{"eventKey":"k","appointmentId":"a1","title":"A","start":"s","end":"e","origin":"local",
                          "attendees":[{"fullname":"F"}],"allDay":false,"isCancelled":null,"meetingLink":"https://m"}])"});
  auto read = ParvolenClient("key-1", "user-1").get_calendar_events_between("a", "b");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->at(0).meeting_link, "https://m");
  EXPECT_EQ(read->at(0).is_cancelled, std::nullopt);
}

// Each row's appointment uses the id ap-1, because the test expects the event key and the
// appointment id derived from it.
struct ConversionRow {
  const char* name;
  Json appointment;
  std::string title;
};
class FromAppointment : public ::testing::TestWithParam<ConversionRow> {};

// The title is sought in a fixed order: the appointment's title, the name in meetingInfo, the
// title in meetingType, then the word "Meeting". The event key is the id behind "appointment:", so
// ap-1 gives appointment:ap-1.
TEST_P(FromAppointment, TakesTheTitleFromTheFirstThatHasOne) {
  auto appointment = parvolen::json_fields::read(GetParam().appointment, parvolen::records::read_appointment);
  ASSERT_TRUE(appointment) << appointment.error();
  const auto event = ParvolenCalendarEvent::from_appointment(*appointment);
  EXPECT_EQ(event.title, GetParam().title);
  EXPECT_EQ(event.event_key, "appointment:ap-1");
  EXPECT_EQ(event.appointment_id, "ap-1");
  EXPECT_EQ(event.origin, "local");
  EXPECT_EQ(event.all_day, false);
  EXPECT_EQ(event.meeting_link, std::nullopt);
}

// What decides is whether the field is present, not whether it has text: EmptyTitleKept stays ""
// although meetingInfo has a name. In MeetingTypeTitle the meetingInfo object exists but has no
// name, so the search must go on to "Type" instead of stopping at the object.
INSTANTIATE_TEST_SUITE_P(
    Feeds, FromAppointment,
    ::testing::Values(
        ConversionRow{"Title", {{"id", "ap-1"}, {"title", "Review"}, {"meetingInfo", {{"name", "Info"}}}}, "Review"},
        ConversionRow{"EmptyTitleKept", {{"id", "ap-1"}, {"title", ""}, {"meetingInfo", {{"name", "Info"}}}}, ""},
        ConversionRow{"MeetingInfoName",
                      {{"id", "ap-1"}, {"meetingInfo", {{"name", "Info"}}}, {"meetingType", {{"title", "Type"}}}},
                      "Info"},
        ConversionRow{"MeetingTypeTitle",
                      {{"id", "ap-1"}, {"meetingInfo", {{"duration", 30}}}, {"meetingType", {{"title", "Type"}}}},
                      "Type"},
        ConversionRow{"Fallback", {{"id", "ap-1"}, {"hostIds", {"h1"}}}, "Meeting"}),
    [](const auto& info) { return std::string(info.param.name); });

// The attendees are written with three levels of braces because the inner two make an object and
// the outer one the array around it.
TEST(FromAppointmentFields, CarriesTimesAttendeesAndCancellation) {
  auto appointment = parvolen::json_fields::read(
      Json{{"id", "ap-1"}, {"isCancelled", true}, {"attendees", {{{"email", "b@x"}}}}, {"hosts", {{{"email", "h@x"}}}}},
      parvolen::records::read_appointment);
  ASSERT_TRUE(appointment);
  const auto event = ParvolenCalendarEvent::from_appointment(*appointment);
  // An appointment without times still converts; start and end become empty strings, so code that
  // parses them must expect "".
  EXPECT_EQ(event.start, "");
  EXPECT_EQ(event.end, "");
  EXPECT_EQ(event.is_cancelled, true);
  ASSERT_TRUE(event.attendees);
  // The appointment also has a host, h@x, which must not take the first place in the attendee
  // list.
  EXPECT_EQ(event.attendees->at(0).email, "b@x");
  // A fraction or a negative number where a whole number is expected makes the appointment unreadable.
  EXPECT_FALSE(parvolen::json_fields::read(Json{{"id", "a"}, {"meetingInfo", {{"duration", 1.5}}}},
                                           parvolen::records::read_appointment));
  EXPECT_FALSE(parvolen::json_fields::read(Json{{"id", "a"}, {"meetingType", {{"duration", -1}}}},
                                           parvolen::records::read_appointment));
}

TEST_F(AccountTest, InboxSummaryDefaultsMissingKeysAndRefusesBadOnes) {
  // The outcome has two readings: for an accepted body it is the rendered summary in full, for a
  // refused one just the beginning of the error.
  struct Row {
    std::string body;
    std::string outcome;
  };
  for (const auto& row :
       {Row{"{}", "0 []"}, Row{R"({"total":3,"availableSources":["email","whatsapp"]})", "3 [email whatsapp]"},
        Row{R"({"total":-1})", "Failed to parse inbox unread summary: "},
        Row{R"({"total":null})", "Failed to parse inbox unread summary: "},
        Row{R"({"availableSources":null})", "Failed to parse inbox unread summary: "}}) {
    api().answer(AccountService::kUnreadSummary, {200, row.body});
    auto summary = ParvolenClient("key-1", "user-1").get_inbox_unread_summary();
    // A body that is accepted or refused against expectation still fails: an error does not start
    // with "0 []", and a rendered summary does not equal the error prefix.
    if (!summary) {
      EXPECT_TRUE(summary.error().starts_with(row.outcome)) << row.body << ": " << summary.error();
      continue;
    }
    std::string sources;
    // Joining with single spaces makes the rendering show order too: total 3 with email and
    // whatsapp gives "3 [email whatsapp]". An absent key counts as 0 or an empty list, while a
    // null is refused.
    for (const auto& source : summary->available_sources) sources += (sources.empty() ? "" : " ") + source;
    EXPECT_EQ(std::to_string(summary->total) + " [" + sources + "]", row.outcome) << row.body;
  }
  api().answer(AccountService::kUnreadSummary, {500, "boom"});
  EXPECT_EQ(ParvolenClient("key-1", "user-1").get_inbox_unread_summary().error(),
            "Failed to fetch inbox unread summary (500 Internal Server Error)");
  // The first recorded request is examined: it carries no Content-Type, and the user id is the
  // second constructor argument.
  const auto sent = api().requests(AccountService::kUnreadSummary).at(0);
  EXPECT_FALSE(sent.header("Content-Type"));
  EXPECT_EQ(sent.header("x-parvolen-api-user-id"), "user-1");
}

// The limit counts Unicode characters, not bytes. 600 two-byte characters are cut to 500, which
// makes 1000 bytes.
TEST(BodyPrefix, KeepsAtMost500CharactersAndNeverCutsOne) {
  const std::string umlaut = "\xC3\xBC";
  std::string many;
  for (int i = 0; i < 600; ++i) many += umlaut;
  EXPECT_EQ(parvolen::client::body_prefix(many).size(), 1000u);
  // The 499 letters and the first umlaut fill the 500 characters, so the second umlaut must go as
  // a whole; the result is 501 bytes long.
  const std::string mixed = std::string(499, 'a') + umlaut + umlaut;
  EXPECT_EQ(parvolen::client::body_prefix(mixed), std::string(499, 'a') + umlaut);
  // The emoji is four bytes in UTF-8 and two units in UTF-16, but must count as one. Counting
  // bytes gives 503 and counting UTF-16 units gives 501, and either would shorten this string.
  const std::string emoji = std::string(499, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(parvolen::client::body_prefix(emoji), emoji);  // 500 characters: whole
  EXPECT_EQ(parvolen::client::body_prefix("short"), "short");
}

// The body has 324 characters in 624 bytes, so the prefix is the whole body. A cut after 500 bytes
// would land inside the title, which starts at byte 21: the remaining 479 bytes are an odd number
// and would split a two-byte character.
TEST_F(AccountTest, TheRawTodayBodyIsLoggedByItsPrefix) {
  std::string title;
  for (int i = 0; i < 300; ++i) title += "\xC3\xA9";
  api().answer(AccountService::kToday, {200, Json::array({{{"id", "a1"}, {"title", title}}}).dump()});
  ParvolenClient("key-1", "user-1").fetch_today_endpoint();
  // Without this flag the test would pass when the line is not logged at all, since the checks sit
  // inside the loop.
  bool found = false;
  for (const auto& record : log_.records()) {
    if (!record.message.starts_with("Raw /today response (first 500 chars): ")) continue;
    found = true;
    const std::string prefix = record.message.substr(std::string("Raw /today response (first 500 chars): ").size());
    EXPECT_EQ(prefix, parvolen::client::body_prefix(Json::array({{{"id", "a1"}, {"title", title}}}).dump()));
    EXPECT_TRUE(core::json_reader::check_writable(Json(prefix))) << "a cut character would not be UTF-8";
  }
  EXPECT_TRUE(found);
}

// --- day bounds ---

std::chrono::system_clock::time_point utc(const char* text) { return core::time::parse_rfc3339(text).value(); }

// back and ahead count calendar days in the zone, before and after the local date of now.
struct BoundsRow {
  const char* name;
  const char* zone;
  const char* now;
  std::int64_t back, ahead;
  DayBounds bounds;
};
class DayBoundsIn : public ::testing::TestWithParam<BoundsRow> {
 protected:
  // TZ belongs to the process, so a zone left behind would reach the tests that run afterwards.
  void TearDown() override { ::unsetenv("TZ"); }
};

// The instant is passed in, which keeps the expected dates independent of the machine's clock.
TEST_P(DayBoundsIn, ZoneOfTheSystem) {
  ::setenv("TZ", GetParam().zone, 1);
  EXPECT_EQ(ParvolenClient::local_day_bounds(GetParam().back, GetParam().ahead, utc(GetParam().now)),
            GetParam().bounds);
  // A TZ value may begin with a colon, as POSIX allows; the detected name must come without it.
  EXPECT_EQ(ParvolenClient::detect_timezone(), std::string(GetParam().zone).substr(GetParam().zone[0] == ':' ? 1 : 0));
}

// The local date decides the day: 20:00Z is already 05:00 on the 16th in Tokyo, and 03:00Z is
// still 22:00 on the 14th in New York. Each bound carries the offset valid at its own moment. In
// AcrossTheChangeOfClocks the start on 29 March has +01:00 and the end on 31 March +02:00, so
// adding multiples of 24 hours to one bound would give a wrong other one.
INSTANTIATE_TEST_SUITE_P(
    Feeds, DayBoundsIn,
    ::testing::Values(
        BoundsRow{"BerlinWinter",
                  "Europe/Berlin",
                  "2025-01-15T12:00:00Z",
                  0,
                  0,
                  {"2025-01-15T00:00:00+01:00", "2025-01-15T23:59:59+01:00"}},
        BoundsRow{"BerlinSummer",
                  "Europe/Berlin",
                  "2025-07-15T12:00:00Z",
                  0,
                  0,
                  {"2025-07-15T00:00:00+02:00", "2025-07-15T23:59:59+02:00"}},
        BoundsRow{"Berlin30Back7Ahead",
                  "Europe/Berlin",
                  "2025-07-15T12:00:00Z",
                  30,
                  7,
                  {"2025-06-15T00:00:00+02:00", "2025-07-22T23:59:59+02:00"}},
        BoundsRow{"AcrossTheChangeOfClocks",
                  ":Europe/Berlin",
                  "2025-03-31T08:00:00Z",
                  2,
                  0,
                  {"2025-03-29T00:00:00+01:00", "2025-03-31T23:59:59+02:00"}},
        BoundsRow{"LocalDateNotUtcDate",
                  "Asia/Tokyo",
                  "2025-01-15T20:00:00Z",
                  0,
                  0,
                  {"2025-01-16T00:00:00+09:00", "2025-01-16T23:59:59+09:00"}},
        BoundsRow{"HalfHourOffset",
                  "Asia/Kolkata",
                  "2025-01-15T12:00:00Z",
                  0,
                  0,
                  {"2025-01-15T00:00:00+05:30", "2025-01-15T23:59:59+05:30"}},
        BoundsRow{"WestOfUtc",
                  "America/New_York",
                  "2025-01-15T03:00:00Z",
                  0,
                  1,
                  {"2025-01-14T00:00:00-05:00", "2025-01-15T23:59:59-05:00"}},
        BoundsRow{
            "Utc", "UTC", "2025-01-15T12:00:00Z", 0, 0, {"2025-01-15T00:00:00+00:00", "2025-01-15T23:59:59+00:00"}},
        // Havana springs forward at midnight: the day starts at 01:00.
        BoundsRow{"SkippedMidnight",
                  "America/Havana",
                  "2025-03-09T15:00:00Z",
                  0,
                  0,
                  {"2025-03-09T01:00:00-04:00", "2025-03-09T23:59:59-04:00"}},
        // Havana falls back from 01:00 to midnight: midnight comes twice, the earlier counts.
        BoundsRow{"RepeatedMidnight",
                  "America/Havana",
                  "2024-11-03T15:00:00Z",
                  0,
                  0,
                  {"2024-11-03T00:00:00-04:00", "2024-11-03T23:59:59-05:00"}},
        // Santiago falls back at midnight: 23:59:59 comes twice, the later counts.
        BoundsRow{"RepeatedLastSecond",
                  "America/Santiago",
                  "2025-04-05T15:00:00Z",
                  0,
                  0,
                  {"2025-04-05T00:00:00-03:00", "2025-04-05T23:59:59-04:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two calls must give two warnings, which shows that neither the result nor the warning is
// remembered between calls.
TEST(TimeZone, AnUnreadableZoneIsUtcWithOneWarningPerCall) {
  core::log::CaptureSink log;
  ::setenv("TZ", "Nowhere/Atlantis", 1);
  EXPECT_EQ(ParvolenClient::detect_timezone(), "UTC");
  EXPECT_EQ(ParvolenClient::detect_timezone(), "UTC");
  // The reason in the middle of the message is left open; just its beginning and end are fixed.
  int warnings = 0;
  for (const auto& record : log.records())
    if (record.message.starts_with("Could not detect timezone: ") && record.message.ends_with(", falling back to UTC"))
      ++warnings;
  EXPECT_EQ(warnings, 2);
  // The day bounds use the same UTC fallback. The warnings were counted before this call, so
  // anything it logs does not disturb the count.
  EXPECT_EQ(ParvolenClient::local_day_bounds(0, 0, utc("2025-01-15T12:00:00Z")),
            (DayBounds{"2025-01-15T00:00:00+00:00", "2025-01-15T23:59:59+00:00"}));
  ::unsetenv("TZ");
}

}  // namespace
}  // namespace account_test
