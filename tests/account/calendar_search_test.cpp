/*
 * Runs the calendar and search commands against a scripted account service and compares the JSON
 * they give back, the requests they sent and what they logged. A test scripts an answer for a
 * route, runs a command through ok, failure or call, then reads the recorded requests. A scripted
 * answer stays on its route until another replaces it, so later steps in a test build on earlier
 * ones. Commands that reach the service need a stored account first; without one they fail with
 * the "Not connected" text. The contact mapping and the source labels are checked directly,
 * without a command or a service.
 */
#include <gtest/gtest.h>

#include "account/search.h"
#include "account_fixture.h"

namespace account_test {
namespace {

using parvolen::search::ContactHit;

// The account is stored with the user id "me", so "me" in a user list stands for the own calendar
// and another id for a colleague's. The two are fetched over different routes, kCalendarEvents and
// kCalendarV2.
class CalendarViews : public AccountTest {
 protected:
  CalendarViews() : AccountTest(fakes::Tasks::runtime) {}
  void SetUp() override {
    AccountTest::SetUp();
    store_account("key-1", "me");
  }
  // Asks for one fixed day. A null `people` leaves the argument out altogether instead of sending
  // null, which also covers callers that give no names.
  Json events(const Json& user_ids, Json people = nullptr) {
    Json args = {{"start", "2025-06-02T00:00:00.000Z"}, {"end", "2025-06-03T00:00:00.000Z"}, {"userIds", user_ids}};
    if (!people.is_null()) args["people"] = std::move(people);
    return ok("parvolen_get_calendar_events", args);
  }
  // A minimal event of the service. Tests set or erase further fields on the result, for instance
  // to take away the key and see which one is derived.
  static Json event(std::string key, std::string start, std::string title = "Sync") {
    return {{"eventKey", std::move(key)},
            {"title", std::move(title)},
            {"start", std::move(start)},
            {"end", "2025-06-02T23:00:00Z"},
            {"origin", "google"}};
  }
  // Keeps the order of the views, so comparing the result checks the sorting as well as which
  // events are present.
  static std::vector<std::string> keys(const Json& views) {
    std::vector<std::string> out;
    for (const auto& view : views) out.push_back(view["eventKey"]);
    return out;
  }
};

TEST_F(CalendarViews, OwnCalendarFromTheUnifiedFeedColleaguesFromTheirOwnPathBothAtOnce) {
  // Both answers are held until two requests are in flight, so asking for the calendars one after
  // the other could not give the expected result.
  api().answer(
      AccountService::kCalendarEvents,
      {.status = 200, .body = Json::array({event("mine", "2025-06-02T10:00:00Z")}).dump(), .hold_until_in_flight = 2});
  api().answer(AccountService::kCalendarV2, {.status = 200,
                                             .body = Json{{"events", {event("theirs", "2025-06-02T09:00:00Z")}}}.dump(),
                                             .hold_until_in_flight = 2});
  // The own id comes first in the request but its event starts at 10:00, an hour after the
  // colleague's, so the expected order below comes from the start and not from the user list.
  const Json views = events({"me", "a/../b?x"}, {{{"id", "a/../b?x"}, {"name", "Bo"}}, {{"id", "me"}, {"name", "Me"}}});

  EXPECT_EQ(api().max_in_flight(), 2u) << "both calendars were asked at once";

  EXPECT_EQ(keys(views), (std::vector<std::string>{"theirs", "mine"}));
  EXPECT_EQ(views[0]["ownerUserId"], "a/../b?x");
  EXPECT_EQ(views[0]["ownerName"], "Bo");
  EXPECT_EQ(views[1]["ownerUserId"], "me");
  EXPECT_EQ(views[1]["ownerName"], "Me");
  // The colleague's id holds a slash, dots and a question mark. Encoded as %2F, %2E%2E and %3F
  // they stay inside one path segment; left bare they would change the path or begin a query.
  const auto colleague = api().requests(AccountService::kCalendarV2).at(0);
  EXPECT_EQ(colleague.path, "/calendar/v2/a%2F%2E%2E%2Fb%3Fx");
  EXPECT_EQ(colleague.query_pairs,
            (core::url::QueryPairs{{"start", "2025-06-02T00:00:00.000Z"}, {"end", "2025-06-03T00:00:00.000Z"}}));
  EXPECT_FALSE(colleague.header("Content-Type"));
  // The header names the account's own user, not the colleague whose calendar is read; the
  // colleague appears in the path alone.
  EXPECT_EQ(colleague.header("x-parvolen-api-user-id"), "me");
}

TEST_F(CalendarViews, OwnCalendarAloneCarriesNoOwner) {
  api().answer(AccountService::kCalendarEvents, {200, Json::array({event("mine", "2025-06-02T10:00:00Z")}).dump()});
  // An empty list means just the own calendar. It has to be written as Json::array(), because an
  // empty pair of braces would make a null.
  const Json views = events(Json::array());
  ASSERT_EQ(views.size(), 1u);
  // The owner fields are present but null when no users were named, even though the account's id
  // is known.
  EXPECT_EQ(views[0]["ownerUserId"], nullptr);
  EXPECT_EQ(views[0]["ownerName"], nullptr);
  EXPECT_EQ(api().count(AccountService::kCalendarV2), 0u);
  // Pins the number of fields in a view, so a field added or left out shows up here.
  EXPECT_EQ(views[0].size(), 11u);
}

TEST_F(CalendarViews, ASharedKeyIsListedOnceWithTheFirstUsersOwner) {
  // One scripted answer serves both colleagues, so the same event key comes back twice.
  api().answer(AccountService::kCalendarV2, {200, Json{{"events", {event("shared", "2025-06-02T10:00:00Z")}}}.dump()});
  const Json views = events({"bo", "cy"}, {{{"id", "cy"}, {"name", "Cy"}}});
  ASSERT_EQ(views.size(), 1u);
  // The view belongs to bo, who stands first in the user list. The only name given is cy's, so the
  // null name below also shows that the dropped duplicate lends nothing to the view that is kept.
  EXPECT_EQ(views[0]["ownerUserId"], "bo");
  EXPECT_EQ(views[0]["ownerName"], nullptr) << "no name given for bo";
}

TEST_F(CalendarViews, OneFailureBesideEventsGivesTheEventsAllFailingGivesTheFirstText) {
  // First round: the own feed fails and the colleague's calendar answers. The command still
  // succeeds with what it has, and the failed calendar is reported only as a warning in the log.
  api().answer(AccountService::kCalendarEvents, {500, "boom"});
  api().answer(AccountService::kCalendarV2, {200, Json{{"events", {event("theirs", "2025-06-02T09:00:00Z")}}}.dump()});
  EXPECT_EQ(keys(events({"me", "bo"})), (std::vector<std::string>{"theirs"}));
  EXPECT_TRUE(
      log_.contains(core::log::Level::warn,
                    "Calendar for me unavailable: Failed to fetch calendar events (500 Internal Server Error)"));

  // Second round: only the colleague's route changes, the own feed still answers 500. With no
  // calendar left the command fails, and the text is that of bo, the first in the user list, not
  // that of the own feed.
  api().answer(AccountService::kCalendarV2, {403, "no"});
  EXPECT_EQ(failure("parvolen_get_calendar_events", {{"start", "s"}, {"end", "e"}, {"userIds", {"bo", "me"}}}),
            "parvolen answered 403 Forbidden for /calendar/v2/bo");
  // Third round: both calendars answer but hold no events. That is a success with an empty list,
  // unlike the round before.
  api().answer(AccountService::kCalendarV2, {200, R"({"events":[]})"});
  api().answer(AccountService::kCalendarEvents, {200, "[]"});
  EXPECT_EQ(events({"bo", "me"}), Json::array());
}

TEST_F(CalendarViews, ViewsDropCancelledEventsAndBlankAttendeesAndOrderByStartText) {
  // Without an event key the view's key is put together from origin, start and title, here
  // "google:2025-06-02T11:00:00Z:T". The twin gets the same key and is therefore listed once.
  Json first = event("", "2025-06-02T11:00:00Z", "T");
  first.erase("eventKey");
  Json twin = first;  // same origin, start and title: the same view
  Json cancelled = event("gone", "2025-06-02T08:00:00Z");
  cancelled["isCancelled"] = true;
  // An appointment id takes precedence over origin, start and title when the key is derived, which
  // gives "appointment:ap-1".
  Json booked = event("", "2025-06-02T09:00:00+02:00");
  booked.erase("eventKey");
  booked["appointmentId"] = "ap-1";
  // A link of blanks alone counts as no link and becomes null in the view.
  booked["meetingLink"] = "   ";
  // Four cases in order: nothing but blanks drops the attendee; a blank full name falls back to
  // the email; a first name with an empty last name keeps the joining blank, giving "Ann "; a last
  // name alone gets no leading blank.
  booked["attendees"] = Json::array({{{"fullname", " "}, {"firstname", " "}, {"lastname", ""}},
                                     {{"fullname", " "}, {"email", "e@x"}},
                                     {{"firstname", "Ann"}, {"lastname", ""}},
                                     {{"lastname", "Lee"}}});
  api().answer(AccountService::kCalendarEvents, {200, Json::array({first, twin, cancelled, booked}).dump()});
  const Json views = events(Json::array());
  EXPECT_EQ(keys(views), (std::vector<std::string>{"appointment:ap-1", "google:2025-06-02T11:00:00Z:T"}));
  EXPECT_EQ(views[0]["meetingLink"], nullptr);
  EXPECT_EQ(views[0]["attendees"], (Json::array({{{"name", "e@x"}, {"email", "e@x"}},
                                                 {{"name", "Ann "}, {"email", nullptr}},
                                                 {{"name", "Lee"}, {"email", nullptr}}})));
  // The service did not send the field, so a missing all-day mark reads as false, not null.
  EXPECT_EQ(views[0]["allDay"], false);
}

TEST_F(CalendarViews, ScopesLeaveOutTheOwnIdAndSortByLowerCasedName) {
  // The names compare as "adam", "bea", "bea", "zed" and "émile". The accented letter comes last
  // because its UTF-8 bytes are greater than those of "z". The two equal names stay in the order
  // of the answer, where comparing unchanged capitals would put "Bea" before "bea". The id "1"
  // occurs twice and both entries stay, since people are not merged by id.
  api().answer(AccountService::kScopes,
               {200, R"({"user":{"items":[{"id":"3","name":"émile"},{"id":"me","name":"Me"},{"id":"1","name":"bea"},
                                          {"id":"2","name":"Bea","email":"b@x"},{"id":"4","name":"Zed","photoUrl":"p"},
                                          {"id":"1","name":"Adam"}]},"team":{}})"});
  EXPECT_EQ(ok("parvolen_get_calendar_scopes"),
            (Json{{"meId", "me"},
                  {"people",
                   {{{"id", "1"}, {"name", "Adam"}, {"email", nullptr}, {"photoUrl", nullptr}},
                    {{"id", "1"}, {"name", "bea"}, {"email", nullptr}, {"photoUrl", nullptr}},
                    {{"id", "2"}, {"name", "Bea"}, {"email", "b@x"}, {"photoUrl", nullptr}},
                    {{"id", "4"}, {"name", "Zed"}, {"email", nullptr}, {"photoUrl", "p"}},
                    {{"id", "3"}, {"name", "émile"}, {"email", nullptr}, {"photoUrl", nullptr}}}}}));
  EXPECT_FALSE(api().requests(AccountService::kScopes).at(0).header("Content-Type"));

  // A missing "user" part means no people, not a failure. An item without a name, as in the next
  // answer, makes the whole answer unreadable.
  api().answer(AccountService::kScopes, {200, R"({"team":[]})"});
  EXPECT_EQ(ok("parvolen_get_calendar_scopes"), (Json{{"meId", "me"}, {"people", Json::array()}}));
  api().answer(AccountService::kScopes, {200, R"({"user":{"items":[{"id":"1"}]}})"});
  EXPECT_TRUE(failure("parvolen_get_calendar_scopes").starts_with("Unexpected response from /scopes: "));
}

TEST_F(CalendarViews, ARecordArgumentWithoutNameIsRefusedBeforeAnyRequest) {
  // Each entry of `people` needs a name. The refusal names the argument and the command, followed
  // by the reader's own description, hence the comparison of the beginning only.
  const std::string text =
      failure("parvolen_get_calendar_events",
              {{"start", "s"}, {"end", "e"}, {"userIds", Json::array()}, {"people", {{{"id", "x"}}}}});
  EXPECT_TRUE(text.starts_with("invalid args `people` for command `parvolen_get_calendar_events`: ")) << text;
  EXPECT_TRUE(api().requests().empty());
}

TEST_F(AccountTest, CalendarsNeedAnAccount) {
  // The fixture is used without store_account here, so both commands stop at the missing account.
  EXPECT_EQ(failure("parvolen_get_calendar_scopes"), "Not connected to parvolen");
  EXPECT_EQ(failure("parvolen_get_calendar_events", {{"start", "s"}, {"end", "e"}, {"userIds", Json::array()}}),
            "Not connected to parvolen");
}

// --- search ---

TEST_F(AccountTest, SearchTrimsAndNeedsTwoBytes) {
  // Trimming leaves one byte, which is below the minimum of two. Such a query gives an empty list
  // and not an error.
  EXPECT_EQ(ok("parvolen_search_conversations", {{"query", " a "}}), Json::array());
  // An em space before and a no-break space after the letter: six bytes as given, one once
  // trimmed. Trimming only ASCII blanks would let this query through.
  EXPECT_EQ(ok("parvolen_search_contacts", {{"query", "\xE2\x80\x83z\xC2\xA0"}}), Json::array());
  EXPECT_TRUE(api().requests().empty()) << "nothing is asked, not even the credentials";
  // Two bytes pass the length check, so the command now gets as far as looking for the account and
  // fails there.
  EXPECT_EQ(failure("parvolen_search_conversations", {{"query", "ab"}}), "Not connected to parvolen");

  store_account();
  api().answer(AccountService::kConversations,
               {200, R"({"conversations":[{"source":"whatsapp","id":"c1","unreadCount":2,"extra":true},
                                          {"source":"email","id":"c2","contactName":"Ann","lastMessageDirection":"outbound"}]})"});
  // The minimum counts bytes, not characters: a single "ü" is two bytes in UTF-8 and is searched
  // for.
  const Json found = ok("parvolen_search_conversations", {{"query", " \xC3\xBC "}});
  // A found conversation has a fixed set of fields. What the service left out becomes null, and
  // fields outside the set, such as "extra", are dropped.
  EXPECT_EQ(found, (Json::array({{{"source", "whatsapp"},
                                  {"id", "c1"},
                                  {"contactName", nullptr},
                                  {"lastMessagePreview", nullptr},
                                  {"lastMessageAt", nullptr},
                                  {"unreadCount", 2},
                                  {"lastMessageDirection", nullptr}},
                                 {{"source", "email"},
                                  {"id", "c2"},
                                  {"contactName", "Ann"},
                                  {"lastMessagePreview", nullptr},
                                  {"lastMessageAt", nullptr},
                                  {"unreadCount", nullptr},
                                  {"lastMessageDirection", "outbound"}}})));
  EXPECT_EQ(api().requests(AccountService::kConversations).at(0).query_pairs,
            (core::url::QueryPairs{{"q", "\xC3\xBC"}, {"status", "all"}, {"limit", "5"}}));
  EXPECT_TRUE(log_.contains("Conversation search: 2 result(s)"));

  ok("parvolen_search_contacts", {{"query", "  ann lee  "}});
  // Blanks at the ends are trimmed, while the one between the words is kept and form-encoded as a
  // plus sign.
  EXPECT_EQ(api().requests(AccountService::kCrm).at(0).query, "searchTerm=ann+lee&limit=5&page=1");
}

TEST_F(AccountTest, SearchAnswersAndFailuresOfTheService) {
  store_account();
  struct Row {
    std::string_view route;
    const char* command;
    Answer answer;
    std::string outcome;  // the answer's size, or the failure's beginning
  };
  // A missing list counts as no results, but a null list does not. One unusable item, such as a
  // conversation without a source or a contact without an id, fails the whole search instead of
  // being skipped.
  for (const auto& row : {Row{AccountService::kConversations, "parvolen_search_conversations", {200, "{}"}, "0"},
                          Row{AccountService::kCrm, "parvolen_search_contacts", {200, "{}"}, "0"},
                          Row{AccountService::kConversations,
                              "parvolen_search_conversations",
                              {200, R"({"conversations":null})"},
                              "Unexpected response from /conversations: "},
                          Row{AccountService::kConversations,
                              "parvolen_search_conversations",
                              {200, R"({"conversations":[{"id":"c1"}]})"},
                              "Unexpected response from /conversations: "},
                          Row{AccountService::kCrm,
                              "parvolen_search_contacts",
                              {200, R"({"result":[{"item":{}}]})"},
                              "Unexpected response from /crm: "},
                          Row{AccountService::kCrm,
                              "parvolen_search_contacts",
                              {502, "bad"},
                              "parvolen answered 502 Bad Gateway for /crm"}}) {
    api().answer(row.route, row.answer);
    auto answer = call(row.command, {{"query", "ann"}});
    // Success and failure are folded into one string, so a single prefix comparison serves both
    // kinds of row.
    const std::string outcome = answer ? std::to_string(answer->size()) : answer.error();
    EXPECT_TRUE(outcome.starts_with(row.outcome)) << row.command << " " << row.answer.body << ": " << outcome;
  }
  EXPECT_TRUE(
      log_.contains(core::log::Level::warn, "Contact search failed: parvolen answered 502 Bad Gateway for /crm"));
}

// `row` is one element of the service's "result" list, `hit` the JSON expected for it.
struct ContactRow {
  const char* name;
  Json row;
  Json hit;
};
class ContactHits : public ::testing::TestWithParam<ContactRow> {};

TEST_P(ContactHits, NameAndCompanyFromWhatTheContactHas) {
  // The row goes through the same reader that takes the service's answer, so missing fields reach
  // the mapping in the form the reader gives them.
  auto rows = parvolen::json_fields::read(Json{{"result", {GetParam().row}}}, parvolen::search::read_crm);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(ContactHit::from(rows->at(0)).to_json(), GetParam().hit);
}

// The id is filled in here because the reader refuses an item without one. The next appointment is
// left out when null, so that rows cover its absence.
Json contact(Json item, Json next = nullptr) {
  item["id"] = "p1";
  Json row = {{"item", item}};
  if (!next.is_null()) row["nextAppointmentIso"] = next;
  return row;
}
Json hit(Json name, Json email, Json phone, Json company, Json next = nullptr) {
  return {{"id", "p1"},     {"name", name},       {"email", email},
          {"phone", phone}, {"company", company}, {"nextAppointment", next}};
}

// The name is the trimmed first and last name, else the email, else the phone number. An email
// that is present but empty still ends that search: the name becomes "" although a phone number
// exists, while the email field itself turns null. The company follows the same pattern: a
// "crmCompany" name that is present wins over the employer even when blank, and then gives null;
// only a missing one lets the employer in.
INSTANTIATE_TEST_SUITE_P(
    Search, ContactHits,
    ::testing::Values(
        ContactRow{"BothNamesTrimmed", contact({{"firstName", " Anna "}, {"lastName", "Lee\t"}}),
                   hit("Anna Lee", nullptr, nullptr, nullptr)},
        ContactRow{"FirstNameAlone", contact({{"firstName", " Anna "}}), hit("Anna", nullptr, nullptr, nullptr)},
        ContactRow{"BlankNamesGiveTheEmail", contact({{"firstName", " "}, {"email", "a@x"}, {"phoneNumber", "1"}}),
                   hit("a@x", "a@x", "1", nullptr)},
        ContactRow{"EmptyEmailStillWinsOverThePhone", contact({{"email", ""}, {"phoneNumber", "+49 1"}}),
                   hit("", nullptr, "+49 1", nullptr)},
        ContactRow{"PhoneWhenNoEmail", contact({{"phoneNumber", "+49 1"}}), hit("+49 1", nullptr, "+49 1", nullptr)},
        ContactRow{"Nothing", contact(Json::object()), hit("", nullptr, nullptr, nullptr)},
        ContactRow{"CompanyNameOverEmployer", contact({{"crmCompany", {{"name", "Acme"}}}, {"employer", "Other"}}),
                   hit("", nullptr, nullptr, "Acme")},
        ContactRow{"EmployerWhenCompanyHasNoName", contact({{"crmCompany", Json::object()}, {"employer", "Other"}}),
                   hit("", nullptr, nullptr, "Other")},
        ContactRow{"BlankCompanyNameIsNull", contact({{"crmCompany", {{"name", "  "}}}, {"employer", "Other"}}),
                   hit("", nullptr, nullptr, nullptr)},
        ContactRow{"NextAppointmentUnchanged", contact({{"lastName", "Lee"}}, "2025-06-02T10:00:00Z"),
                   hit("Lee", nullptr, nullptr, nullptr, "2025-06-02T10:00:00Z")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceLabel, MapsTheKnownChannelsExactly) {
  EXPECT_EQ(parvolen::search::source_label("whatsapp"), "WhatsApp");
  EXPECT_EQ(parvolen::search::source_label("email"), "E-Mail");
  EXPECT_EQ(parvolen::search::source_label("phone"), "Telefon");
  // Matching is case-sensitive. A source that is not one of the mapped keys, like "sms" or the
  // empty text, comes back unchanged.
  EXPECT_EQ(parvolen::search::source_label("WhatsApp"), "WhatsApp");
  EXPECT_EQ(parvolen::search::source_label("sms"), "sms");
  EXPECT_EQ(parvolen::search::source_label(""), "");
}

}  // namespace
}  // namespace account_test
