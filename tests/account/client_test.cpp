/*
 * Checks the service client directly, one layer below the commands: the requests it sends, the
 * text an operation gives for an answer, and which origins the host setting accepts. Most tests
 * script an answer, call the client and then read the recorded request or compare the returned
 * text. The transport and host tests work without the account fixture and set the API host
 * variable themselves. That variable belongs to the whole process, so they unset it at their end,
 * and a client has to be made after it is set.
 */
#include "account/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "account_fixture.h"

namespace account_test {
namespace {

using parvolen::client::ActualTimes;
using parvolen::client::ParvolenClient;

// The headers a client chose, without the ones the HTTP layer adds to every request.
std::vector<std::string> chosen_headers(const fakes::RecordedRequest& request) {
  std::vector<std::string> names;
  // The order of sending is kept, so comparing the result with a list pins the order of the
  // headers as well as their names.
  for (const auto& name : request.header_names())
    if (name != "Host" && name != "Accept" && name != "Content-Length") names.push_back(name);
  return names;
}

// Each call of client() builds a new one with the same key and user id, so two requests in a test
// share no client state.
class ClientRequests : public AccountTest {
 protected:
  // Made once the fake is the API host.
  static ParvolenClient client() { return ParvolenClient("key-1", "user-1"); }
};

TEST_F(ClientRequests, VersionedRequestsCarryTheThreeHeadersInOrder) {
  // The offset in the start time holds a plus sign. Sent bare it would be read as a blank by a
  // form decoder, so it has to go out as %2B, while a real blank goes out as a plus.
  ASSERT_TRUE(client().get_calendar_events_between("2025-01-01T00:00:00+01:00", "a b+c"));
  const auto sent = api().requests(AccountService::kCalendarEvents).at(0);
  EXPECT_EQ(chosen_headers(sent),
            (std::vector<std::string>{"Authorization", "x-parvolen-api-user-id", "Content-Type"}));
  EXPECT_EQ(sent.header("Authorization"), "Bearer key-1");
  EXPECT_EQ(sent.header("x-parvolen-api-user-id"), "user-1");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // Blanks and plus signs arrive form-encoded.
  EXPECT_EQ(sent.query, "start=2025-01-01T00%3A00%3A00%2B01%3A00&end=a+b%2Bc");
  // Decoding gives back exactly what the caller passed in.
  EXPECT_EQ(sent.query_pairs, (core::url::QueryPairs{{"start", "2025-01-01T00:00:00+01:00"}, {"end", "a b+c"}}));
}

TEST_F(ClientRequests, RootRequestsCarryNoContentTypeAndABarePathWithoutQuery) {
  // With no query pairs the target must be the bare path, without a trailing question mark. The
  // missing Content-Type is the other difference from the versioned requests above.
  ASSERT_TRUE(client().get_root("/scopes", {}));
  const auto sent = api().requests(AccountService::kScopes).at(0);
  EXPECT_EQ(sent.target, "/scopes");
  EXPECT_EQ(chosen_headers(sent), (std::vector<std::string>{"Authorization", "x-parvolen-api-user-id"}));
}

TEST_F(ClientRequests, UserDiscoverySendsNoUserIdHeaderButAKeyOnlyClientSendsAnEmptyOne) {
  // The fake service has to know the second key before it is used.
  service_.accept_key("key-2");
  auto key_only = ParvolenClient::new_api_key_only("key-2");
  ASSERT_TRUE(key_only.validate_and_discover_user());
  const auto discovery = api().requests(AccountService::kUserMe).at(0);
  // Discovery is the request that finds out the user id, so it leaves that header out entirely.
  EXPECT_EQ(chosen_headers(discovery), (std::vector<std::string>{"Authorization", "Content-Type"}));
  EXPECT_EQ(discovery.header("Authorization"), "Bearer key-2");

  // The discovered id is returned to the caller and not kept in the client: the same object goes
  // on sending an empty user id. The header is present with an empty value here, where discovery
  // had none.
  ASSERT_TRUE(key_only.get_upcoming_notetaker_meetings(1));
  const auto notetaker = api().requests(AccountService::kNotetaker).at(0);
  EXPECT_EQ(notetaker.target, "/v4/notetaker/meetings/upcoming?days=1");
  EXPECT_EQ(notetaker.header("x-parvolen-api-user-id"), "");
}

TEST_F(ClientRequests, RangeAsksForOnePageOf200InItsQueryOrder) {
  // Start and end pass through as given. The page number counts from 0, and the order of the pairs
  // is part of the expectation.
  ASSERT_TRUE(client().get_appointments_between("S", "E"));
  EXPECT_EQ(api().requests(AccountService::kPaginated).at(0).query_pairs,
            (core::url::QueryPairs{{"page", "0"},
                                   {"pageSize", "200"},
                                   {"start", "S"},
                                   {"end", "E"},
                                   {"sortBy", "appointment.start"},
                                   {"sortDirection", "ASC"}}));
}

TEST_F(ClientRequests, AnAppointmentIdStaysOnePathSegment) {
  // Each id would break out of its segment if left bare: the slash and question mark would end it,
  // ".." could be resolved away as a parent step, and "#" would begin a fragment.
  for (const std::string id : {"a/../b?x", "..", "x#y"}) {
    ASSERT_TRUE(client().update_appointment_transcription(id, "t", std::nullopt, std::nullopt)) << id;
  }
  const auto sent = api().requests(AccountService::kTranscription);
  ASSERT_EQ(sent.size(), 3u) << "every upload reached the transcription route of its appointment";
  EXPECT_EQ(sent[0].path, "/v4/appointment/a%2F%2E%2E%2Fb%3Fx/transcription");
  // An empty query shows that the id's question mark stayed in the path.
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(sent[1].path, "/v4/appointment/%2E%2E/transcription");
  EXPECT_EQ(sent[2].path, "/v4/appointment/x%23y/transcription");
  // The total equals the count on the transcription route, so no upload landed on another one.
  EXPECT_EQ(api().requests().size(), 3u);
}

TEST_F(ClientRequests, UploadBodiesHoldOnlyTheGivenPartsWithSortedKeys) {
  // Start and end of a recording travel together in `times`, so a body holds both of them or
  // neither.
  struct Row {
    std::optional<std::string> transcription, summary;
    std::optional<ActualTimes> times;
    std::string body;
  };
  // A part that was not given is left out of the body rather than sent as null; with nothing given
  // the body is still an object, "{}". Keys are in alphabetical order, which puts "actualEndAt"
  // before "actualStartAt".
  for (const auto& row : {
           Row{"t", "s", ActualTimes{"S", "E"},
               R"({"actualEndAt":"E","actualStartAt":"S","summary":"s","transcription":"t"})"},
           Row{std::nullopt, "s", std::nullopt, R"({"summary":"s"})"},
           Row{std::nullopt, std::nullopt, ActualTimes{"S", "E"}, R"({"actualEndAt":"E","actualStartAt":"S"})"},
           Row{std::nullopt, std::nullopt, std::nullopt, "{}"},
       }) {
    // Clears the earlier rows' requests, so that the first one recorded is this row's.
    api().clear_requests();
    ASSERT_TRUE(client().update_appointment_transcription("a1", row.transcription, row.summary, row.times));
    const auto sent = api().requests(AccountService::kTranscription).at(0);
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.body, row.body);
    EXPECT_EQ(chosen_headers(sent),
              (std::vector<std::string>{"Authorization", "x-parvolen-api-user-id", "Content-Type"}));
  }
}

// --- texts ---

using Operation = std::function<std::string(const ParvolenClient&)>;

// Like the three helpers after it, turns success and failure alike into one string, so a single
// table can hold the expected text of different operations.
std::string discover(const ParvolenClient& client) {
  auto user = client.validate_and_discover_user();
  return user ? "user " + user->user_id : user.error();
}
std::string scopes(const ParvolenClient& client) {
  // The reader passed in accepts only a JSON object. Its size merely serves as a result and is
  // dropped; the row checks whether reading worked.
  auto body = client.get_root_json(
      "/scopes", {}, [](const Json& value) { return parvolen::json_fields::object(value, "ScopesResponse").size(); });
  return body ? "read" : body.error();
}
std::string notetaker(const ParvolenClient& client) {
  auto meetings = client.get_upcoming_notetaker_meetings(1);
  return meetings ? std::to_string(meetings->size()) + " meetings" : meetings.error();
}
// An upload has three outcomes. A refusal by the service is a successful result with `refused` set
// and a message for the user, separate from the error of a failed request.
std::string upload(const ParvolenClient& client) {
  auto result = client.update_appointment_transcription("a1", "t", std::nullopt, std::nullopt);
  if (!result) return result.error();
  return result->refused ? "refused: " + result->message : "updated";
}

// `text` is the full expected string, or just its beginning when `prefix` is set.
struct TextRow {
  const char* name;
  std::string_view route;
  Answer answer;
  Operation operation;
  std::string text;
  bool prefix = false;  // the reader's own description follows
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ClientTexts : public AccountTest, public ::testing::WithParamInterface<TextRow> {};

TEST_P(ClientTexts, AnswerTheirText) {
  const TextRow& row = GetParam();
  // This key is used nowhere else in the test, so finding it in the log below could only come from
  // the client's own requests.
  service_.accept_key("sk-secret-42");
  api().answer(row.route, row.answer);
  const std::string text = row.operation(ParvolenClient("sk-secret-42", "user-1"));
  if (row.prefix) {
    EXPECT_TRUE(text.starts_with(row.text)) << text;
    // A strictly longer text is required, so a bare prefix without a description fails the row.
    EXPECT_GT(text.size(), row.text.size()) << "the reader's description follows";
  } else {
    EXPECT_EQ(text, row.text);
  }
  // Runs after every row, so neither a success nor a failure may write the key to the log.
  for (const auto& record : log_.records()) EXPECT_EQ(record.message.find("sk-secret-42"), std::string::npos);
}

// Notetaker treats 403 and 404 as no meetings, while 500 is an error. Its list is read item by
// item: of three entries the one whose "willRecord" is a string is dropped, which leaves 2. User
// discovery is stricter, and a repeated "id" or a numeric email fails the whole answer. An upload
// answered with 409 gives the service's own message only if that is a JSON string; an empty body,
// plain text or a number gives the fixed sentence. HTML sent with status 200 counts as unreadable,
// not as success.
INSTANTIATE_TEST_SUITE_P(
    Client, ClientTexts,
    ::testing::Values(TextRow{"UnauthorizedKey",
                              AccountService::kUserMe,
                              {401, R"({"error":"bad key"})"},
                              discover,
                              "Authentication failed (401 Unauthorized). Please check your API key."},
                      TextRow{"UserWithoutId",
                              AccountService::kUserMe,
                              {200, R"({"email":"a@b.c"})"},
                              discover,
                              "Could not determine user ID from API response. Please check your API key."},
                      TextRow{"UserWithTwoIds",
                              AccountService::kUserMe,
                              {200, R"({"id":"u1","id":"u2"})"},
                              discover,
                              "Failed to parse user response: ",
                              true},
                      TextRow{"NumericEmail",
                              AccountService::kUserMe,
                              {200, R"({"id":"u1","email":5})"},
                              discover,
                              "Failed to parse user response: ",
                              true},
                      TextRow{"UserNotJson",
                              AccountService::kUserMe,
                              {200, "<html></html>", "text/html"},
                              discover,
                              "Failed to parse user response: ",
                              true},
                      TextRow{"ScopesAnsweredWithHtml",
                              AccountService::kScopes,
                              {200, "<html><body>Sign in</body></html>", "text/html"},
                              scopes,
                              "Unexpected response from /scopes: ",
                              true},
                      TextRow{"ScopesStatus",
                              AccountService::kScopes,
                              {503, "down"},
                              scopes,
                              "parvolen answered 503 Service Unavailable for /scopes"},
                      TextRow{"NotetakerNotFound", AccountService::kNotetaker, {404, ""}, notetaker, "0 meetings"},
                      TextRow{"NotetakerForbidden", AccountService::kNotetaker, {403, ""}, notetaker, "0 meetings"},
                      TextRow{"NotetakerFailure",
                              AccountService::kNotetaker,
                              {500, "boom"},
                              notetaker,
                              "Failed to fetch notetaker meetings (500)"},
                      TextRow{"NotetakerNotAnArray",
                              AccountService::kNotetaker,
                              {200, "{}"},
                              notetaker,
                              "Failed to parse notetaker meetings: ",
                              true},
                      TextRow{
                          "NotetakerBadItemSkipped",
                          AccountService::kNotetaker,
                          {200, R"([{"appointmentId":"a1","willRecord":true},{"willRecord":"yes"},{"capture":"bot"}])"},
                          notetaker,
                          "2 meetings"},
                      TextRow{"UploadTaken", AccountService::kTranscription, {204, ""}, upload, "updated"},
                      TextRow{"UploadRefusedWithMessage",
                              AccountService::kTranscription,
                              {409, R"({"message":"Already synced"})"},
                              upload,
                              "refused: Already synced"},
                      TextRow{"UploadRefusedEmpty",
                              AccountService::kTranscription,
                              {409, ""},
                              upload,
                              "refused: parvolen refused this upload for this appointment."},
                      TextRow{"UploadRefusedPlainText",
                              AccountService::kTranscription,
                              {409, "conflict", "text/plain"},
                              upload,
                              "refused: parvolen refused this upload for this appointment."},
                      TextRow{"UploadRefusedNumericMessage",
                              AccountService::kTranscription,
                              {409, R"({"message":5})"},
                              upload,
                              "refused: parvolen refused this upload for this appointment."},
                      TextRow{"UploadFailed",
                              AccountService::kTranscription,
                              {500, "boom"},
                              upload,
                              "Failed to update transcription (500 Internal Server Error)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal's body may be anything the server likes, of any size: the log tells its size, never what it says.
TEST_F(ClientRequests, ARefusedKeyIsLoggedWithTheSizeOfItsBodyAtErrorLevel) {
  // The reply repeats the credential that was sent, which is why only its length may be logged.
  // The body in the raw string is 41 bytes long, the number expected in the log; changing the body
  // means changing that number too.
  api().answer(AccountService::kUserMe, {401, R"({"error":"bad key","echo":"Bearer key-1"})"});
  ASSERT_FALSE(client().validate_and_discover_user());
  EXPECT_TRUE(
      log_.contains(core::log::Level::error, "parvolen API validation failed: 401 Unauthorized (41 bytes of reply)"));
  EXPECT_FALSE(log_.contains("bad key"));
  EXPECT_FALSE(log_.contains("Bearer"));
}

TEST_F(ClientRequests, DisplayNameComesFromTheNamesOrTheEmail) {
  struct Row {
    std::string body;
    std::optional<std::string> name, email;
  };
  // Given and family name are joined with a blank, and a given name alone is enough. A family name
  // alone is not: it yields the email. With neither a given name nor an email there is no display
  // name. A null email reads like a missing one, and fields the client does not know are ignored.
  for (const auto& row :
       {Row{R"({"id":"u","email":"e@x"})", "e@x", "e@x"}, Row{R"({"id":"u","givenName":"Ann"})", "Ann", std::nullopt},
        Row{R"({"id":"u","givenName":"Ann","familyName":"Lee","email":"e@x"})", "Ann Lee", "e@x"},
        Row{R"({"id":"u","familyName":"Lee","email":"e@x","timezone":"Europe/Berlin"})", "e@x", "e@x"},
        Row{R"({"id":"u","email":null,"unknown":[1]})", std::nullopt, std::nullopt}}) {
    api().answer(AccountService::kUserMe, {200, row.body});
    auto user = client().validate_and_discover_user();
    ASSERT_TRUE(user) << row.body << ": " << user.error();
    EXPECT_EQ(user->user_id, "u");
    EXPECT_EQ(user->display_name, row.name) << row.body;
    EXPECT_EQ(user->email, row.email) << row.body;
  }
}

TEST(ClientTransport, AServiceThatCannotBeReachedGivesEachOperationsText) {
  // Declared outside the block because the port number has to outlive the host that held it.
  int closed_port = 0;
  {
    // The host takes a port and gives it up at the end of the block, which leaves an address where
    // nothing is expected to listen, so connecting fails quickly.
    fakes::ScriptedHost gone("127.0.0.2");
    closed_port = gone.port();
  }
  ::setenv(parvolen::hosts::kApi.variable, ("http://127.0.0.2:" + std::to_string(closed_port)).c_str(), 1);
  // Made after the variable is set, so that it talks to the closed port.
  ParvolenClient client("key-1", "user-1");
  // Each operation puts its own beginning before the transport's description, which differs
  // between systems and is therefore not compared.
  EXPECT_TRUE(client.validate_and_discover_user().error().starts_with("Failed to connect to parvolen API: "));
  EXPECT_TRUE(client.get_root("/scopes", {}).error().starts_with("Failed to reach parvolen: "));
  EXPECT_TRUE(client.get_calendar_events_between("a", "b").error().starts_with("Failed to fetch calendar events: "));
  EXPECT_TRUE(client.update_appointment_transcription("a1", {}, {}, {})
                  .error()
                  .starts_with("Failed to update transcription: "));
  // Today's appointments have no error to return: an unreachable service looks the same as a day
  // without appointments.
  EXPECT_TRUE(client.get_todays_appointments().empty());
  ::unsetenv(parvolen::hosts::kApi.variable);
}

// --- the configured host ---

struct HostRow {
  const char* name;
  const char* value;   // nullptr: unset
  std::string origin;  // "" when refused
};
class ApiHost : public ::testing::TestWithParam<HostRow> {};

TEST_P(ApiHost, IsAnHttpsOriginOrALoopbackOne) {
  // A null value removes the variable, which selects the built-in default; an empty text would be
  // a different case.
  if (GetParam().value)
    ::setenv(parvolen::hosts::kApi.variable, GetParam().value, 1);
  else
    ::unsetenv(parvolen::hosts::kApi.variable);
  auto origin = parvolen::hosts::origin(parvolen::hosts::kApi);
  if (GetParam().origin.empty()) {
    // If a value that should be refused is accepted, the origin made from it is printed.
    ASSERT_FALSE(origin) << *origin;
    // The message begins with the variable's name, so a user can tell which setting was refused.
    EXPECT_TRUE(origin.error().starts_with("PARVOLEN_API_HOST ")) << origin.error();
  } else {
    // On an unexpected refusal the error text takes the place of the origin, so the mismatch shows
    // the reason.
    EXPECT_EQ(origin.value_or(origin.error()), GetParam().origin);
  }
  ::unsetenv(parvolen::hosts::kApi.variable);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ApiHost,
    ::testing::Values(HostRow{"Default", nullptr, "https://api.parvolen.com"},
                      HostRow{"HostName", " API.Example.com ", "https://api.example.com"},
                      HostRow{"HttpsOrigin", "https://api.example.com/", "https://api.example.com"},
                      HostRow{"LoopbackHttpWithPort", "http://127.0.0.2:5000", "http://127.0.0.2:5000"},
                      HostRow{"LoopbackHttpsWithPort", "127.0.0.1:8443", "https://127.0.0.1:8443"},
                      HostRow{"Ipv6Loopback", "http://[::1]:5000", "http://[::1]:5000"},
                      HostRow{"PlainHttpElsewhere", "http://api.example.com", ""},
                      HostRow{"PortElsewhere", "https://api.example.com:8443", ""},
                      HostRow{"LoopbackNameIsNotAnAddress", "http://localhost:5000", ""},
                      HostRow{"WithPath", "https://api.example.com/v4", ""},
                      HostRow{"WithUser", "https://me@api.example.com", ""},
                      HostRow{"OtherScheme", "ftp://127.0.0.1", ""}, HostRow{"NotAHost", "https://", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace account_test
