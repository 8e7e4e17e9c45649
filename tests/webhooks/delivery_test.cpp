#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/clock_sleepers.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "fakes/command_app.h"
#include "fakes/temp_home.h"
#include "fakes/webhook_receiver.h"
#include "meetings/meeting_fixture.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"
#include "webhooks/commands.h"
#include "webhooks/dispatch.h"
#include "webhooks/payload.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using fakes::Answer;
using fakes::WebhookReceiver;
using webhooks::config::WebhookEndpoint;
using webhooks::config::WebhookIncludes;
using webhooks::dispatch::deliver;
using webhooks::dispatch::WebhookDeliveryResult;

const auto kFixedNow = core::time::parse_rfc3339("2026-03-04T09:15:02.123Z").value();

// HMAC-SHA256 of the bytes as the openssl program computes it.
std::string openssl_hmac(const std::string& secret, const std::string& body) {
  const fs::path file = fs::temp_directory_path() / ("pvln-hmac-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << body;
  auto out = core::run_process({"openssl", "dgst", "-sha256", "-hmac", secret, "-r", file.string()});
  fs::remove(file);
  if (!out || out->exit_code != 0) return "openssl failed";
  return out->stdout_text.substr(0, out->stdout_text.find(' '));
}

// Runs one delivery on its own thread and moves the virtual clock through each expected wait: a wait
// starts only after its warning is written, so the sleeper counted then is that wait's.
class Delivery {
 public:
  Delivery(const WebhookEndpoint& endpoint, Json document = Json{{"event", "webhook.test"}})
      : future_(std::async(std::launch::async, [this, endpoint, document] {
          return deliver(endpoint, "webhook.test", document, clock_);
        })) {}

  WebhookDeliveryResult finish(const std::vector<int>& waits) {
    for (std::size_t n = 0; n < waits.size(); ++n) {
      EXPECT_TRUE(wait_for_warnings(n + 1)) << "no retry warning " << n + 1;
      EXPECT_TRUE(core::wait_for_sleepers(clock_, 1)) << "no wait " << n + 1;
      clock_.advance(std::chrono::seconds(waits[n]));
    }
    EXPECT_EQ(future_.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(retry_warnings().size(), waits.size());
    return future_.get();
  }

  std::vector<std::string> retry_warnings() const {
    std::vector<std::string> found;
    for (const auto& record : capture_.records())
      if (record.message.find("; retrying in ") != std::string::npos) found.push_back(record.message);
    return found;
  }
  const core::log::CaptureSink& log() const { return capture_; }

 private:
  bool wait_for_warnings(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (retry_warnings().size() < count)
      if (std::chrono::steady_clock::now() > deadline || future_.wait_for(1ms) == std::future_status::ready)
        return false;
    return true;
  }

  core::log::CaptureSink capture_;
  core::ManualClock clock_{kFixedNow};
  std::future<WebhookDeliveryResult> future_;
};

WebhookEndpoint to(const WebhookReceiver& receiver, std::string secret = "") {
  return WebhookEndpoint{.id = "e1", .url = receiver.url(), .secret = std::move(secret)};
}

TEST(WebhookSign, TheReceiverCanCheckTheExactBytesItGot) {
  WebhookReceiver receiver;
  WebhookEndpoint endpoint = to(receiver, " key with spaces ");
  Delivery(endpoint, Json{{"text", "Grüße \"quoted\"\n"}, {"a", 1}}).finish({});
  const auto got = receiver.deliveries().at(0);
  EXPECT_EQ(got.body, "{\"a\":1,\"text\":\"Grüße \\\"quoted\\\"\\n\"}");
  EXPECT_EQ(got.header("X-Parvolen-Signature"), "sha256=" + openssl_hmac(" key with spaces ", got.body));
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("X-Parvolen-Event"), "webhook.test");
  EXPECT_EQ(got.header("User-Agent"), "ParvolenLog-Webhook/1");

  endpoint.secret = " \t ";
  Delivery(endpoint).finish({});
  EXPECT_EQ(receiver.deliveries().at(1).header("X-Parvolen-Signature"), std::nullopt);
}

TEST(WebhookHeaders, TheDeliverysOwnHeadersCannotBeReplaced) {
  WebhookReceiver receiver;
  WebhookEndpoint endpoint = to(receiver, "k");
  endpoint.headers = {{"content-type", "text/plain"},
                      {"X-PARVOLEN-SIGNATURE", "forged"},
                      {" x-parvolen-event ", "other"},
                      {" X-Team ", "Blue team"},
                      {"User-Agent", "mine/2"}};
  Delivery(endpoint).finish({});
  const auto got = receiver.deliveries().at(0);
  std::vector<std::string> user_agents, content_types;
  for (const auto& [name, value] : got.headers) {
    if (core::text::ascii_lower(name) == "user-agent") user_agents.push_back(value);
    if (core::text::ascii_lower(name) == "content-type") content_types.push_back(value);
  }
  EXPECT_EQ(content_types, std::vector<std::string>{"application/json"});
  EXPECT_EQ(user_agents, (std::vector<std::string>{"ParvolenLog-Webhook/1", "mine/2"}));
  EXPECT_EQ(got.header("X-Parvolen-Signature"), "sha256=" + openssl_hmac("k", got.body));
  EXPECT_EQ(got.header("X-Parvolen-Event"), "webhook.test");
  EXPECT_EQ(got.header("X-Team"), "Blue team");
  EXPECT_EQ(got.header(" X-Team "), std::nullopt);
}

// A header the HTTP client will not send (a line break would smuggle in another header) fails the same way
// every time: one attempt, no wait. A stored header that would set the request's own framing is not sent at all.
TEST(WebhookHeaders, ARefusedHeaderIsNeverTriedAgain) {
  WebhookReceiver receiver;
  WebhookEndpoint endpoint = to(receiver);
  endpoint.headers = {{"X-Token", "a\r\nX-Injected: 1"}};
  Delivery delivery(endpoint);
  const auto refused = delivery.finish({});
  EXPECT_EQ(refused.attempts, 1u);
  EXPECT_EQ(refused.error, "Request failed: invalid HTTP header X-Token");
  EXPECT_TRUE(receiver.deliveries().empty());

  for (const char* name : {"Content-Length", "host"}) {
    endpoint.headers = {{name, "1"}};
    const auto framing = Delivery(endpoint).finish({});
    EXPECT_EQ(framing.attempts, 0u);
    EXPECT_EQ(framing.error, "Custom headers cannot set " + std::string(name) + ": the request sets it itself");
  }
  EXPECT_TRUE(receiver.deliveries().empty());
}

// Whatever a receiver answers, only the start of its reply is read: a reply of megabytes is still a success
// with its excerpt, and the password of the address never reaches the log.
TEST(WebhookReplies, OnlyTheStartOfALongReplyIsReadAndTheAddressLogsNoPassword) {
  WebhookReceiver receiver;
  receiver.then({WebhookReceiver::status(200, std::string(8 * 1024 * 1024, 'r')), WebhookReceiver::status(503)});
  WebhookEndpoint endpoint = to(receiver);
  endpoint.url = "http://hook:Pa55-w0rd@" + endpoint.url.substr(7);
  Delivery long_reply(endpoint);
  const auto read = long_reply.finish({});
  EXPECT_TRUE(read.success);
  EXPECT_EQ(read.response_excerpt, std::string(500, 'r') + "\u2026");
  EXPECT_EQ(receiver.deliveries().at(0).header("Authorization"), "Basic aG9vazpQYTU1LXcwcmQ=");

  Delivery failing(endpoint);
  failing.finish({1});
  for (const auto* log : {&long_reply.log(), &failing.log()}) {
    EXPECT_TRUE(log->contains("http://hook:***@127.0.0.9"));
    for (const auto& record : log->records()) EXPECT_EQ(record.message.find("Pa55-w0rd"), std::string::npos);
  }
}

struct AttemptsCase {
  const char* name;
  std::vector<int> statuses;  // the receiver's answers in order
  std::vector<int> waits;     // virtual seconds between attempts
  bool success;
  std::optional<int> status;
  std::uint32_t attempts;
  const char* error;  // "" for none
};

class WebhookAttempts : public ::testing::TestWithParam<AttemptsCase> {};

TEST_P(WebhookAttempts, RetriesOnlyWhatMayPass) {
  WebhookReceiver receiver;
  for (int status : GetParam().statuses) {
    Answer answer = status == 302 ? receiver.redirect() : WebhookReceiver::status(status);
    answer.body = "page " + std::to_string(status);
    receiver.then({answer});
  }
  Delivery delivery(to(receiver));
  const auto result = delivery.finish(GetParam().waits);
  EXPECT_EQ(result.success, GetParam().success);
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.attempts, GetParam().attempts);
  EXPECT_EQ(result.error.value_or(""), GetParam().error);
  EXPECT_EQ(receiver.deliveries().size(), GetParam().attempts);
  EXPECT_EQ(receiver.count(WebhookReceiver::kElsewhere) + receiver.count("GET /elsewhere"), 0u);
  std::set<std::string> ids;
  for (const auto& request : receiver.deliveries()) ids.insert(request.header("X-Parvolen-Delivery").value_or(""));
  EXPECT_EQ(ids.size(), 1u);
  if (GetParam().status) {
    EXPECT_EQ(result.response_excerpt, "page " + std::to_string(*GetParam().status));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookAttempts,
    ::testing::Values(
        AttemptsCase{"ok_at_once", {200}, {}, true, 200, 1, ""},
        AttemptsCase{"unavailable_then_ok", {503, 200}, {1}, true, 200, 2, ""},
        AttemptsCase{"three_server_errors", {500, 500, 500}, {1, 2}, false, 500, 3, "Endpoint responded with HTTP 500"},
        AttemptsCase{"too_many_then_bad_request", {429, 400}, {1}, false, 400, 2, "Endpoint responded with HTTP 400"},
        AttemptsCase{"not_found_once", {404}, {}, false, 404, 1, "Endpoint responded with HTTP 404"},
        AttemptsCase{"redirect_not_followed", {302}, {}, false, 302, 1, "Endpoint responded with HTTP 302"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebhookAttemptsWithoutServer, ThreeRequestsNoStatus) {
  WebhookReceiver receiver;
  WebhookEndpoint endpoint = to(receiver);
  endpoint.url = "http://127.0.0.1:1/hook";  // nothing listens on port 1
  Delivery delivery(endpoint);
  const auto result = delivery.finish({1, 2});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.attempts, 3u);
  EXPECT_EQ(result.status, std::nullopt);
  EXPECT_EQ(result.response_excerpt, std::nullopt);
  EXPECT_TRUE(result.error.value_or("").starts_with("Request failed: ")) << result.error.value_or("");
  EXPECT_EQ(delivery.retry_warnings().at(0).substr(delivery.retry_warnings()[0].size() - 3), " 1s");
  EXPECT_EQ(delivery.retry_warnings().at(1).substr(delivery.retry_warnings()[1].size() - 3), " 2s");
  EXPECT_TRUE(delivery.log().contains(core::log::Level::warn, "gave up after 3 attempt(s): Request failed: "));
}

TEST(WebhookAttempts204, AnEmptyOrBlankBodyHasNoExcerpt) {
  WebhookReceiver receiver;
  receiver.then({WebhookReceiver::status(204), WebhookReceiver::status(200, "  \n ")});
  EXPECT_EQ(Delivery(to(receiver)).finish({}).response_excerpt, std::nullopt);
  const auto blank = Delivery(to(receiver)).finish({});
  EXPECT_TRUE(blank.success);
  EXPECT_EQ(blank.response_excerpt, std::nullopt);
}

TEST(WebhookExcerpt, CutsAt500BytesOnACharacterBoundary) {
  using webhooks::dispatch::truncate;
  const std::string five_hundred(500, 'x');
  EXPECT_EQ(truncate(five_hundred), five_hundred);
  EXPECT_EQ(truncate(five_hundred + "y"), five_hundred + "\u2026");
  std::string two_byte = "a";
  for (int i = 0; i < 300; ++i) two_byte += "\u00e9";
  const std::string cut = truncate(two_byte);
  EXPECT_EQ(cut.size(), 499u + 3u);
  EXPECT_EQ(cut, two_byte.substr(0, 499) + "\u2026");

  WebhookReceiver receiver;
  receiver.then({WebhookReceiver::status(404, five_hundred + "y")});
  EXPECT_EQ(Delivery(to(receiver)).finish({}).response_excerpt, five_hundred + "\u2026");
}

TEST(WebhookDocuments, TheTestDocumentIsFixedButForItsTimes) {
  core::ManualClock clock(kFixedNow);
  const auto body = webhooks::payload::write_document(webhooks::payload::build_test_payload(clock));
  ASSERT_TRUE(body);
  const std::string t = "2026-03-04T09:15:02.123+00:00";
  EXPECT_EQ(
      *body,
      R"({"actionItems":[],"event":"webhook.test","meeting":{"createdAt":")" + t +
          R"(","durationSeconds":92.5,"id":"test-meeting-0000","segmentCount":2,)"
          R"("title":"Test meeting from Parvolen Log","updatedAt":")" +
          t +
          R"("},"parvolen":{"appointmentId":null,"attendeeNames":[],"hostEmail":null,"hostName":null},)"
          R"("sentAt":")" +
          t +
          R"(","summary":{"markdown":"## Key Points\n\n- This is a test delivery\n- No real meeting data was sent",)"
          R"("raw":null,"sections":[{"blocks":["This is a test delivery","No real meeting data was sent"],)"
          R"("title":"Key Points"}],"status":"completed"},"transcript":{"segments":[{"end":3.2,"id":"seg-1",)"
          R"("speaker":"You","start":0.0,"text":"This is a test webhook delivery."},{"end":6.0,"id":"seg-2",)"
          R"("speaker":"Remote","start":3.2,"text":"Everything looks connected."}],)"
          R"("text":"You: This is a test webhook delivery.\nRemote: Everything looks connected."},"version":"1"})");
}

TEST(WebhookDocuments, AStringThatIsNotUtf8FailsTheDeliveryBeforeAnyRequest) {
  WebhookReceiver receiver;
  const auto result = Delivery(to(receiver), Json{{"text", std::string("\xff\xfe")}}).finish({});
  EXPECT_EQ(result.attempts, 0u);
  EXPECT_TRUE(result.error.value_or("").starts_with("Failed to serialize payload: ")) << result.error.value_or("");
  EXPECT_TRUE(receiver.deliveries().empty());
}

struct MarkdownCase {
  const char* name;
  const char* result;
  const char* markdown;
  const char* sections;
};

class WebhookSummaryRendering : public ::testing::TestWithParam<MarkdownCase> {};

TEST_P(WebhookSummaryRendering, MarkdownAndSections) {
  const Json result = Json::parse(GetParam().result);
  EXPECT_EQ(webhooks::payload::summary_to_markdown(result), GetParam().markdown);
  EXPECT_EQ(core::sorted_keys(webhooks::payload::summary_to_sections(result)).dump(), GetParam().sections);
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookSummaryRendering,
    ::testing::Values(
        MarkdownCase{"markdown_wins", R"({"markdown":"# Whole","a":{"title":"Key Points","blocks":[{"content":"x"}]}})",
                     "# Whole", R"([{"blocks":["x"],"title":"Key Points"}])"},
        MarkdownCase{
            "key_order_not_section_order",
            R"({"_section_order":["b","a"],"b":{"title":"B","blocks":[{"content":"2"}]},"a":{"title":"A","blocks":[{"content":"1"},{"content":3},{"content":"1b"}]},"Z":{"title":"Z","blocks":[]}})",
            "## Z\n\n\n\n## A\n\n- 1\n- 1b\n\n## B\n\n- 2",
            R"([{"blocks":[],"title":"Z"},{"blocks":["1","1b"],"title":"A"},{"blocks":["2"],"title":"B"}])"},
        MarkdownCase{"blank_markdown_and_no_sections",
                     R"({"markdown":"   ","x":{"title":1,"blocks":[]},"y":{"title":"t","blocks":{}}})", "", "[]"},
        MarkdownCase{"never_sections",
                     R"({"MeetingName":{"title":"M","blocks":[]},"summary_json":{"title":"S","blocks":[]}})", "", "[]"},
        MarkdownCase{"an_array", R"([1,2])", "", "[]"}, MarkdownCase{"a_string", R"("text")", "", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Meetings in a real database file, saved through the meeting commands; the webhook commands beside them.
class WebhookMeetings : public api_test::MeetingCommandsTest {
 protected:
  void SetUp() override {
    MeetingCommandsTest::SetUp();
    platform::kv_store::reset_cache();
    app_.states().manage<platform::credentials::CredentialStore>(
        std::make_shared<platform::credentials::MemoryStore>());
    webhooks::register_webhook_commands(dispatcher_);
  }
  void TearDown() override {
    webhooks::dispatch::set_delivery_clock(nullptr);
    platform::kv_store::reset_cache();
    MeetingCommandsTest::TearDown();
  }

  std::string meeting_with_lines() {
    Json segments = Json::array(
        {Json{{"id", "s1"},
              {"text", "Grüße, \"alle\""},
              {"timestamp", "00:00"},
              {"audio_start_time", 0.0},
              {"audio_end_time", 3.2},
              {"duration", 3.2},
              {"speaker", "You"}},
         Json{{"id", "s2"},
              {"text", ""},
              {"timestamp", "00:03"},
              {"audio_start_time", 3.2},
              {"audio_end_time", 6.0},
              {"duration", 2.8},
              {"speaker", "Remote"}},
         Json{{"id", "s3"}, {"text", "   "}, {"timestamp", "00:06"}, {"audio_start_time", 6.0}, {"speaker", "  "}},
         Json{{"id", "s4"}, {"text", "no times"}, {"timestamp", "?"}}});
    const std::string id = save("Überblick — Q3", segments);
    exec(
        "UPDATE meetings SET created_at = '2026-03-04T09:00:00+00:00', updated_at = '2026-03-04T09:30:00.5+00:00' "
        "WHERE id = ?",
        id);
    return id;
  }

  Json build(const std::string& id, WebhookIncludes includes, Json context = nullptr) {
    auto state = database::app_state(app_);
    core::ManualClock clock(kFixedNow);
    auto read = webhooks::payload::read_context(context);
    EXPECT_TRUE(read) << read.error();
    auto document = webhooks::payload::build_meeting_payload(state->db_manager.pool(), id, includes, *read, clock);
    EXPECT_TRUE(document) << document.error();
    return document.value_or(Json());
  }

  void save_endpoint(const std::string& id, const std::string& url, bool enabled, bool auto_send) {
    ok("webhook_save", {{"endpoint", {{"id", id}, {"url", url}, {"enabled", enabled}, {"autoSend", auto_send}}}});
  }
};

TEST_F(WebhookMeetings, AMeetingReportReadsAsItsBytes) {
  const std::string id = meeting_with_lines();
  const WebhookIncludes only_text{
      .summary = false, .transcript = true, .segments = false, .parvolen_metadata = true, .action_items = false};
  const Json context{{"appointmentId", "ap-1"}, {"attendeeNames", {"Zoë"}}, {"hostEmail", "ann@example.com"}};
  EXPECT_EQ(
      *webhooks::payload::write_document(build(id, only_text, context)),
      R"({"event":"meeting.completed","meeting":{"createdAt":"2026-03-04T09:00:00+00:00","durationSeconds":6.0,"id":")" +
          id +
          R"(","segmentCount":4,"title":"Überblick — Q3","updatedAt":"2026-03-04T09:30:00.500+00:00"},)"
          R"("parvolen":{"appointmentId":"ap-1","attendeeNames":["Zoë"],"hostEmail":"ann@example.com","hostName":null},)"
          R"("sentAt":"2026-03-04T09:15:02.123+00:00","transcript":{"text":"You: Grüße, \"alle\"\nRemote: \nno times"},"version":"1"})");
}

struct SwitchCase {
  const char* name;
  WebhookIncludes includes;
  std::vector<std::string> top;
  std::vector<std::string> transcript;
};

class WebhookSwitches : public WebhookMeetings, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(WebhookSwitches, EachPartOnlyWhenAskedFor) {
  const Json document = build(meeting_with_lines(), GetParam().includes);
  const Json sorted = core::sorted_keys(document);
  std::vector<std::string> top, transcript;
  for (const auto& item : sorted.items()) top.push_back(item.key());
  if (sorted.contains("transcript"))
    for (const auto& item : sorted["transcript"].items()) transcript.push_back(item.key());
  EXPECT_EQ(top, GetParam().top);
  EXPECT_EQ(transcript, GetParam().transcript);
  EXPECT_EQ(document["meeting"]["segmentCount"], 4);
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookSwitches,
    ::testing::Values(
        SwitchCase{"all_off", {false, false, false, false, false}, {"event", "meeting", "sentAt", "version"}, {}},
        SwitchCase{"only_segments",
                   {false, false, true, false, false},
                   {"event", "meeting", "sentAt", "transcript", "version"},
                   {"segments"}},
        SwitchCase{"defaults",
                   {},
                   {"actionItems", "event", "meeting", "parvolen", "sentAt", "summary", "transcript", "version"},
                   {"text"}},
        SwitchCase{"all_on",
                   {true, true, true, true, true},
                   {"actionItems", "event", "meeting", "parvolen", "sentAt", "summary", "transcript", "version"},
                   {"segments", "text"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebhookMeetings, SegmentsSummaryAndActionItemsAsStored) {
  const std::string id = meeting_with_lines();
  Json document = build(id, {true, true, true, true, true});
  EXPECT_EQ(document["summary"].dump(), R"({"status":"none","markdown":"","sections":[],"raw":null})");
  EXPECT_EQ(document["actionItems"], Json::array());
  EXPECT_EQ(document["parvolen"].dump(),
            R"({"appointmentId":null,"attendeeNames":[],"hostEmail":null,"hostName":null})");
  const Json& segments = document["transcript"]["segments"];
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[2]["speaker"], "  ");
  EXPECT_EQ(segments[2]["end"], nullptr);
  EXPECT_EQ(segments[3]["start"], nullptr);
  EXPECT_EQ(segments[0]["timestamp"], "00:00");

  exec(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, 'completed', "
      "'2026-03-04T09:00:00+00:00', '2026-03-04T09:00:00+00:00', ?)",
      id, std::string(R"({"b":{"title":"Next","blocks":[{"content":"ship"}]},"_section_order":["b"]})"));
  exec(
      "INSERT INTO action_items (id, meeting_id, text, owner, due_date, status, source, created_at, updated_at) "
      "VALUES ('ai-1', ?, 'Send notes', 'Ann', NULL, 'open', 'ai', '2026-03-04T10:00:00Z', '2026-03-04T10:00:00Z')",
      id);
  document = build(id, {});
  EXPECT_EQ(document["summary"]["status"], "completed");
  EXPECT_EQ(document["summary"]["markdown"], "## Next\n\n- ship");
  EXPECT_EQ(document["summary"]["raw"]["b"]["title"], "Next");
  EXPECT_EQ(document["actionItems"].dump(),
            R"([{"id":"ai-1","text":"Send notes","owner":"Ann","dueDate":null,"status":"open","source":"ai"}])");

  exec("UPDATE summary_processes SET status = 'failed', result = 'not json' WHERE meeting_id = ?", id);
  EXPECT_EQ(build(id, {})["summary"].dump(), R"({"status":"failed","markdown":"","sections":[],"raw":null})");
}

TEST_F(WebhookMeetings, AMissingOrBlankMeetingFailsTheBuild) {
  auto state = database::app_state(app_);
  auto missing = webhooks::payload::build_meeting_payload(state->db_manager.pool(), "gone", {}, std::nullopt);
  EXPECT_EQ(missing.error(), "Meeting gone not found");
  auto blank = webhooks::payload::build_meeting_payload(state->db_manager.pool(), "  ", {}, std::nullopt);
  EXPECT_EQ(blank.error(),
            "Failed to load meeting: encountered unexpected or invalid data: meeting_id cannot be empty");
}

TEST_F(WebhookMeetings, DispatchPicksEnabledEndpointsAndAutoSendOnlyWhenAsked) {
  WebhookReceiver receiver;
  const std::string id = meeting_with_lines();
  save_endpoint("tt", receiver.url() + "?e=tt", true, true);
  save_endpoint("tf", receiver.url() + "?e=tf", true, false);
  save_endpoint("ft", receiver.url() + "?e=ft", false, true);

  const Json automatic = ok("webhook_dispatch_meeting", {{"meetingId", id}, {"onlyAutoSend", true}});
  EXPECT_EQ(automatic["dispatched"], true);
  ASSERT_EQ(automatic["results"].size(), 1u);
  EXPECT_EQ(automatic["results"][0]["endpointId"], "tt");
  EXPECT_EQ(automatic["results"][0]["success"], true);

  const Json by_hand =
      ok("webhook_dispatch_meeting", {{"meetingId", id}, {"parvolen", {{"hostEmail", "ann@example.com"}}}});
  ASSERT_EQ(by_hand["results"].size(), 2u);
  EXPECT_EQ(by_hand["results"][1]["endpointId"], "tf");
  const auto deliveries = receiver.deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[1].query, "e=tt");
  EXPECT_EQ(deliveries[2].query, "e=tf");
  EXPECT_NE(deliveries[1].header("X-Parvolen-Delivery"), deliveries[2].header("X-Parvolen-Delivery"));
  const Json sent = Json::parse(deliveries[2].body);
  EXPECT_EQ(sent["event"], "meeting.completed");
  EXPECT_EQ(sent["parvolen"]["hostEmail"], "ann@example.com");
  EXPECT_EQ(deliveries[2].header("X-Parvolen-Event"), "meeting.completed");
}

TEST_F(WebhookMeetings, DispatchWithoutEndpointsOrMeeting) {
  EXPECT_EQ(ok("webhook_dispatch_meeting", {{"meetingId", "gone"}}).dump(), R"({"dispatched":false,"results":[]})");
  save_endpoint("a", "http://127.0.0.1:1/a", true, true);
  save_endpoint("b", "http://127.0.0.1:1/b", true, false);
  const Json answer = ok("webhook_dispatch_meeting", {{"meetingId", "gone"}, {"onlyAutoSend", nullptr}});
  EXPECT_EQ(
      answer.dump(),
      R"({"dispatched":true,"results":[{"endpointId":"a","url":"http://127.0.0.1:1/a","success":false,"status":null,)"
      R"("attempts":0,"error":"Meeting gone not found","responseExcerpt":null},{"endpointId":"b","url":"http://127.0.0.1:1/b",)"
      R"("success":false,"status":null,"attempts":0,"error":"Meeting gone not found","responseExcerpt":null}]})");
}

TEST_F(WebhookMeetings, ARefusedContextFailsTheCommand) {
  EXPECT_EQ(failure("webhook_dispatch_meeting", {{"meetingId", "m"}, {"parvolen", {{"attendeeNames", nullptr}}}}),
            "invalid args `parvolen` for command `webhook_dispatch_meeting`: invalid type: null, expected a sequence");
  EXPECT_EQ(failure("webhook_dispatch_meeting", {{"meetingId", "m"}, {"parvolen", "x"}}),
            "invalid args `parvolen` for command `webhook_dispatch_meeting`: invalid type: string \"x\", expected "
            "struct ParvolenContext");
}

TEST_F(WebhookMeetings, TestSendUsesTheEndpointAsItArrived) {
  WebhookReceiver receiver;
  const Json answer =
      ok("webhook_test", {{"endpoint", {{"id", ""}, {"url", receiver.url()}, {"enabled", false}, {"secret", "k"}}}});
  EXPECT_EQ(answer.dump(),
            R"({"endpointId":"","url":")" + receiver.url() +
                R"(","success":true,"status":200,"attempts":1,"error":null,"responseExcerpt":"{\"received\":true}"})");
  const auto got = receiver.deliveries().at(0);
  EXPECT_EQ(Json::parse(got.body)["event"], "webhook.test");
  EXPECT_EQ(got.header("X-Parvolen-Signature"), "sha256=" + openssl_hmac("k", got.body));
  EXPECT_EQ(failure("webhook_test", {{"endpoint", {{"id", "a"}, {"url", " "}}}}), "Webhook URL is required");
  EXPECT_EQ(receiver.deliveries().size(), 1u);
  EXPECT_EQ(ok("webhook_list"), Json::array());
}

// A pasted address often ends in a blank: what Save would store is what the test checks and sends.
TEST_F(WebhookMeetings, TestSendTakesTheAddressAsSaveStoresIt) {
  WebhookReceiver receiver;
  for (const std::string& pasted : {receiver.url() + " ", "\t " + receiver.url() + "\n"}) {
    const Json answer = ok("webhook_test", {{"endpoint", {{"id", "p"}, {"url", pasted}, {"secret", "s3cr3t"}}}});
    EXPECT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["attempts"], 1);
    EXPECT_EQ(answer["url"], receiver.url());
  }
  const auto got = receiver.deliveries();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& delivery : got)
    EXPECT_EQ(delivery.header("X-Parvolen-Signature"), "sha256=" + openssl_hmac("s3cr3t", delivery.body));
  const Json saved = ok("webhook_save", {{"endpoint", {{"id", "p"}, {"url", receiver.url() + " "}}}});
  EXPECT_EQ(saved[0]["url"], receiver.url());
}

class WebhookWithoutDatabase : public WebhookMeetings {
 protected:
  WebhookWithoutDatabase() { open_database_ = false; }
};

TEST_F(WebhookWithoutDatabase, DispatchNeedsTheDatabaseState) {
  EXPECT_EQ(
      failure("webhook_dispatch_meeting", {{"meetingId", "m"}}),
      "state not managed for field `state` on command `webhook_dispatch_meeting`. You must call `.manage()` before "
      "using this command");
}

// A receiver that takes connections and never answers: nothing is accepted, the system queues them.
class SilentReceiver {
 public:
  SilentReceiver() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 4096);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/hook";
  }
  ~SilentReceiver() { ::close(socket_); }
  const std::string& url() const { return url_; }

 private:
  int socket_ = -1;
  std::string url_;
};

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The commands on the runtime's pool, as the application runs them.
class WebhookWaits : public ::testing::Test, protected fakes::CommandApp<> {
 protected:
  WebhookWaits() : CommandApp(fakes::Tasks::runtime, 2) {}
  void SetUp() override {
    home_ = fakes::make_temp_home("pvln-webhook-waits");
    platform::kv_store::reset_cache();
    app_.states().manage<platform::credentials::CredentialStore>(
        std::make_shared<platform::credentials::MemoryStore>());
    webhooks::register_webhook_commands(dispatcher_);
    webhooks::dispatch::set_delivery_clock(&clock_);
  }
  void TearDown() override {
    webhooks::dispatch::set_delivery_clock(nullptr);
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(home_);
  }

  std::future<app::CommandResult> start(const std::string& name, Json args) {
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    EXPECT_TRUE(dispatcher_.dispatch_command(platform::shell::Invoke{
        name, std::move(args), "main", [answer](app::CommandResult result) { answer->set_value(std::move(result)); }}));
    return future;
  }

  std::filesystem::path home_;
  core::ManualClock clock_{kFixedNow};
};

// 300 tests of a receiver that never answers wait together without a thread each: the pool's threads go
// idle and retire while they wait, and every other call is answered meanwhile.
TEST_F(WebhookWaits, TestsWaitingOnASilentReceiverHoldNoThreads) {
  SilentReceiver silent;
  const std::size_t before = thread_count();
  std::vector<std::future<app::CommandResult>> tests;
  for (int i = 0; i < 300; ++i)
    tests.push_back(start("webhook_test", {{"endpoint", {{"id", std::to_string(i)}, {"url", silent.url()}}}}));

  const auto asked = std::chrono::steady_clock::now();
  auto listed = start("webhook_list", Json::object());
  ASSERT_EQ(listed.wait_for(30s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(listed.get().value(), Json::array());

  // Idle pool threads retire after ten seconds; waiting deliveries keep none of them.
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (thread_count() > before + 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  EXPECT_LE(thread_count(), before + 8);
  for (auto& test : tests) ASSERT_EQ(test.wait_for(0s), std::future_status::timeout);

  // Each attempt ends with its 15 seconds on the delivery clock, and the waits between them pass there too.
  for (int step = 0; step < 200; ++step) {
    if (std::ranges::all_of(tests, [](auto& t) { return t.wait_for(0s) == std::future_status::ready; })) break;
    clock_.advance(16s);
    std::this_thread::sleep_for(50ms);
  }
  for (auto& test : tests) {
    ASSERT_EQ(test.wait_for(0s), std::future_status::ready);
    const Json result = test.get().value();
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["attempts"], 3);
    EXPECT_EQ(result["error"], "Request failed: request timed out after 15000 ms");
  }
}

}  // namespace
