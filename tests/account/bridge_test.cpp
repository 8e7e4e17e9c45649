/*
 * Starts the built application as a separate process and drives it over HTTP: commands go in
 * through invoke(), events come back on a curl stream, and /ipc/shell both reports the headless
 * shell's state and takes scripted page events and clicks. Fake services record what the
 * application sends, and the Secret Service is read directly to see what it stored. Each test
 * waits for the base address before its first call and opens an event stream before the action
 * whose events it expects. Helpers that wait return the last thing seen at their deadline, so the
 * assertion after them reports the failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/app_process.h"
#include "app/existing_database.h"
#include "core/child_process.h"
#include "core/time.h"
#include "fakes/account_service.h"
#include "fakes/webhook_receiver.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/entry_names.h"
#include "platform/credentials/secret_service_store.h"

// The account road through the real executable on its headless bridge, the fake account service as its
// API host and the account key in the Secret Service of the test session.
namespace {

using core::Json;
using fakes::AccountService;
using testing_app::AppEnvironment;
using testing_app::AppProcess;
using testing_app::create_database;
using testing_app::invoke;
using testing_app::kToken;
using testing_app::wait_for_url;
using namespace std::chrono_literals;

const std::string kKeyEntry = platform::credentials::names::store_file_key("parvolen_credentials.json", "api_key");
const std::string kRefreshEntry =
    platform::credentials::names::store_file_key("parvolen_credentials.json", "desktop_refresh_token");

Json shell_state(const std::string& base) {
  // Parsing without exceptions turns a malformed answer into a discarded value, which shell_when()
  // skips as not being an object.
  auto answer = testing_app::curl({"-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/shell"});
  return Json::parse(answer.body, nullptr, false);
}

// An ASSERT in a helper ends only the helper. The calling test goes on after a refused script,
// with the failure recorded.
void script(const std::string& base, const Json& page_events) {
  auto answer =
      testing_app::curl({"-H", std::string("X-Parvolen-Token: ") + kToken, "-H", "Content-Type: application/json",
                         "--data-binary", Json{{"page", page_events}}.dump(), base + "/ipc/shell"});
  ASSERT_EQ(answer.status, 200) << answer.body;
}

// The shell's recorded state once `holds` is true of it (the last state seen otherwise).
template <class Holds>
Json shell_when(const std::string& base, Holds holds) {
  Json seen;
  // The steady clock keeps the 30 seconds independent of changes to the system time. The caller
  // must check the returned state again, because running out of time looks the same as success
  // here.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = shell_state(base);
    // The type is checked first so that the condition may index the state without meeting an
    // unparsed answer.
    if (seen.is_object() && holds(seen)) return seen;
    std::this_thread::sleep_for(20ms);
  }
  return seen;
}

bool has_view(const Json& shell, const std::string& label) { return shell["webviews"].contains(label); }

std::string secret(const std::string& entry) {
  // A missing entry reads as an empty string, so comparing with "" is how the tests check that a
  // secret is gone.
  return platform::credentials::SecretServiceStore().get(platform::credentials::kService, entry).value_or("");
}

Json value(const std::string& base, const std::string& command, const Json& args = Json::object()) {
  const Json answer = invoke(base, command, args);
  // This check does not stop the test. If the answer has no value, the text "no value" is
  // returned, so the caller's comparison fails too instead of throwing. Calls expected to fail use
  // invoke() directly.
  EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
  return answer.value("value", Json("no value"));
}

// Lines of the main window's event stream until one holds every wanted text; the stream's whole text.
std::string read_until(core::ChildProcess& stream, const std::vector<std::string>& wanted) {
  // Reading consumes the stream: a line returned by one call is not seen by the next. Tests that
  // need several events from one action therefore ask for them together or search the returned
  // text.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // A quiet spell of 5 seconds only leads to another try. The deadline is looked at between
    // reads, so a call may last up to about 35 seconds.
    auto line = stream.read_stdout_line(5s);
    if (!line) continue;
    seen += *line + "\n";
    bool all = true;
    // The search covers all the text so far, so the wanted pieces may come in any order and on
    // different lines.
    for (const auto& text : wanted) all = all && seen.find(text) != std::string::npos;
    if (all) break;
  }
  return seen;
}

// The Secret Service outlives the application process, so the entries are cleared before a test,
// against leftovers of an aborted run, and after it, so that the next one starts disconnected.
class AccountBridge : public ::testing::Test {
 protected:
  void SetUp() override { forget(); }
  void TearDown() override { forget(); }
  static void forget() {
    for (const auto& entry : {kKeyEntry, kRefreshEntry})
      (void)platform::credentials::SecretServiceStore().remove(platform::credentials::kService, entry);
  }
};

TEST_F(AccountBridge, ConnectAnnounceAndUploadThroughTheRealExecutable) {
  AccountService service;
  service.accept_key("e2e-key");
  const auto now = std::chrono::system_clock::now();
  const Json meeting = {{"eventKey", "appointment:ap-e2e"},
                        {"appointmentId", "ap-e2e"},
                        {"title", "Planning"},
                        {"start", core::time::rfc3339_utc(now - 10s, 0)},
                        {"end", core::time::rfc3339_utc(now + 30min, 0)},
                        {"origin", "local"},
                        {"meetingLink", "https://meet.example/p"}};
  service.api().answer(AccountService::kCalendarEvents, {200, Json::array({meeting}).dump()});
  service.api().answer(AccountService::kScopes, {200, R"({"user":{"items":[{"id":"u-2","name":"Bo"}]}})"});
  service.api().answer(AccountService::kConversations, {200, R"({"conversations":[{"source":"email","id":"c1"}]})"});
  service.api().answer(AccountService::kCrm, {200, R"({"result":[{"item":{"id":"p1","firstName":"Ann"}}]})"});

  AppEnvironment environment;
  // TZ is UTC because the expected tray label below is cut from a UTC text, while the application
  // shows local time.
  AppProcess app(environment,
                 {{"PARVOLEN_API_HOST", service.api_origin()}, {"PARVOLEN_LAUNCHER", "test"}, {"TZ", "UTC"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();

  EXPECT_EQ(value(*base, "parvolen_get_status"),
            (Json{{"connected", false}, {"userEmail", nullptr}, {"userName", nullptr}}));
  EXPECT_EQ(value(*base, "parvolen_is_connected"), Json(false));
  // The refusal before connecting also shows that no account was left over from an earlier run.
  EXPECT_EQ(invoke(*base, "parvolen_start_scheduler", Json::object())["error"], "Not connected to parvolen");
  const Json connected = {{"connected", true}, {"userEmail", "ann@example.com"}, {"userName", "Ann Lee"}};
  EXPECT_EQ(value(*base, "parvolen_connect", {{"apiKey", "e2e-key"}}), connected);
  EXPECT_EQ(value(*base, "parvolen_get_status"), connected);
  EXPECT_EQ(value(*base, "parvolen_is_connected"), Json(true));
  // The key went to the Secret Service, not into a file.
  EXPECT_EQ(platform::credentials::SecretServiceStore().get(platform::credentials::kService, kKeyEntry).value_or(""),
            "e2e-key");

  // The -N option stops curl from buffering, so each event line can be read as it arrives. The 60
  // second limit ends curl by itself if the test stalls.
  auto stream =
      core::ChildProcess::spawn({"curl", "-s", "-N", "--max-time", "60", "-H",
                                 std::string("X-Parvolen-Token: ") + kToken, *base + "/ipc/events?window=main"});
  ASSERT_TRUE(stream) << stream.error();
  // The stream must be connected before the scheduler starts, or the first events could pass
  // before anybody listens.
  ASSERT_NE(read_until(*stream, {": connected"}).find(": connected"), std::string::npos);
  EXPECT_EQ(value(*base, "parvolen_start_scheduler"), Json(nullptr));
  const std::string events =
      read_until(*stream, {"\"parvolen-appointments-updated\"", "\"parvolen-meeting-starting\""});
  EXPECT_NE(events.find("\"parvolen-appointments-updated\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"parvolen-meeting-starting\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"eventType\":\"starting\""), std::string::npos) << events;
  EXPECT_EQ(value(*base, "parvolen_is_scheduler_running"), Json(true));

  // The status item leads with the running meeting of the account, 100 ms after the day's list arrived.
  const std::string label = meeting["start"].get<std::string>().substr(11, 5) + " Planning \u00B7 now";
  std::string first;
  // The menu is rebuilt some time after the event, so it is polled: 500 tries with 20 ms between
  // them allow at least 10 seconds. An empty menu counts as not ready.
  for (int i = 0; i < 500 && first != label; ++i) {
    const Json state =
        Json::parse(testing_app::curl({"-H", std::string("X-Parvolen-Token: ") + kToken, *base + "/ipc/shell"}).body);
    const Json menu = state["trays"]["main-tray"]["menu"];
    first = menu.empty() ? "" : menu[0].value("text", "");
    if (first != label) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(first, label);
  // The very first calendar request must already carry the key that was given to the connect
  // command.
  EXPECT_EQ(service.api().requests(AccountService::kCalendarEvents).at(0).header("Authorization"), "Bearer e2e-key");

  const Json upload = {{"appointmentId", "ap-e2e"},
                       {"transcription", "Hello"},
                       {"summary", "Plan"},
                       {"actualStartAt", "2025-06-02T09:00:00Z"},
                       {"actualEndAt", "2025-06-02T09:30:00Z"}};
  EXPECT_EQ(value(*base, "parvolen_sync_transcription", upload),
            (Json{{"ok", true}, {"refused", false}, {"message", nullptr}}));
  // The appointment id travels in the path and is absent from the body, whose members come out in
  // alphabetical order: actualEndAt precedes actualStartAt although the upload lists them the
  // other way round.
  const auto patch = service.api().requests(AccountService::kTranscription).at(0);
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.path, "/v4/appointment/ap-e2e/transcription");
  EXPECT_EQ(
      patch.body,
      R"({"actualEndAt":"2025-06-02T09:30:00Z","actualStartAt":"2025-06-02T09:00:00Z","summary":"Plan","transcription":"Hello"})");
  EXPECT_EQ(patch.header("x-parvolen-api-user-id"), "user-1");

  // Every other account command answers through the bridge.
  EXPECT_EQ(value(*base, "parvolen_refresh_appointments").at(0)["appointmentId"], "ap-e2e");
  EXPECT_EQ(value(*base, "parvolen_get_todays_appointments").at(0)["title"], "Planning");
  EXPECT_EQ(value(*base, "parvolen_get_appointments_in_range", {{"daysBack", 1}, {"daysAhead", 1}}).size(), 1u);
  EXPECT_EQ(value(*base, "parvolen_get_auto_start"), Json(true));
  // The setting starts as true, so writing false and reading it back proves that the write took
  // effect.
  EXPECT_EQ(value(*base, "parvolen_set_auto_start", {{"enabled", false}}), Json(nullptr));
  EXPECT_EQ(value(*base, "parvolen_get_auto_start"), Json(false));
  EXPECT_EQ(value(*base, "parvolen_get_calendar_scopes")["people"].at(0)["name"], "Bo");
  EXPECT_EQ(
      value(*base, "parvolen_get_calendar_events",
            {{"start", "2025-06-02T00:00:00.000Z"}, {"end", "2025-06-03T00:00:00.000Z"}, {"userIds", Json::array()}})
          .at(0)["meetingLink"],
      "https://meet.example/p");
  EXPECT_EQ(value(*base, "parvolen_search_conversations", {{"query", "plan"}}).at(0)["id"], "c1");
  EXPECT_EQ(value(*base, "parvolen_search_contacts", {{"query", "ann"}}).at(0)["name"], "Ann");
  EXPECT_EQ(value(*base, "parvolen_stop_scheduler"), Json(nullptr));
  EXPECT_EQ(value(*base, "parvolen_is_scheduler_running"), Json(false));

  // The log is read after the stop, so the search for the key covers connecting, scheduling and
  // uploading.
  const std::string log = app.log();
  EXPECT_NE(log.find("Meeting starting NOW: Planning"), std::string::npos) << log;
  EXPECT_EQ(log.find("e2e-key"), std::string::npos) << "the key is never logged";
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

// A webhook endpoint saved with its secret, its test send and a meeting sent to it, through the real
// executable: the secret reaches the Secret Service only, and the receiver can check every signature.
TEST(WebhookBridge, EndpointsAreSavedTestedAndSentSigned) {
  fakes::WebhookReceiver receiver;
  AppEnvironment environment;
  // An existing database, so the meeting commands answer at once instead of waiting for a first launch.
  create_database(environment.data_dir());
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  const std::string secret = "e2e-webhook-secret";
  // The empty id marks a new endpoint. The application assigns one, and the test needs it to find
  // the secret's entry and to delete the endpoint later.
  const Json endpoint = {{"id", ""}, {"label", "Team"}, {"url", receiver.url()}, {"secret", secret}};
  const Json saved = value(*base, "webhook_save", {{"endpoint", endpoint}});
  ASSERT_EQ(saved.size(), 1u);
  const std::string id = saved[0]["id"];
  const std::string entry = "webhooks.endpoints." + id + ".secret";
  EXPECT_EQ(platform::credentials::SecretServiceStore().get(platform::credentials::kService, entry).value_or(""),
            secret);
  // What saving answered must equal the stored list, so the page can use the answer without
  // listing again.
  EXPECT_EQ(value(*base, "webhook_list"), saved);
  EXPECT_EQ(value(*base, "webhook_availability"), (Json{{"autoSendCount", 1}, {"totalCount", 1}}));

  // The test send is given the endpoint as saving returned it, and its delivery is still checked
  // below against the original secret.
  const Json tested = value(*base, "webhook_test", {{"endpoint", saved[0]}});
  EXPECT_EQ(tested["success"], true) << tested.dump();
  EXPECT_EQ(tested["status"], 200);
  const Json meeting = value(*base, "api_save_transcript",
                             {{"meetingTitle", "Webhook run"},
                              {"transcripts", Json::array({Json{{"id", "l1"},
                                                                {"text", "We ship on Friday"},
                                                                {"timestamp", "00:01"},
                                                                {"audio_start_time", 1.0},
                                                                {"audio_end_time", 2.5},
                                                                {"speaker", "You"}}})}});
  // The parvolen object given here has to come out again in the delivered report, which is checked
  // through hostEmail.
  const Json sent = value(*base, "webhook_dispatch_meeting",
                          {{"meetingId", meeting["meeting_id"]}, {"parvolen", {{"hostEmail", "ann@example.com"}}}});
  EXPECT_EQ(sent["dispatched"], true);
  EXPECT_EQ(sent["results"].at(0)["success"], true) << sent.dump();

  const auto deliveries = receiver.deliveries();
  // Exactly one delivery for the test send and one for the meeting, in that order; the checks
  // below rely on the positions.
  ASSERT_EQ(deliveries.size(), 2u);
  for (const auto& delivery : deliveries) {
    // The signature is computed a second time with openssl, independently of the application. Body
    // and key go in through the environment, so the shell cannot alter quotes or dollar signs in
    // them, and printf %s adds no newline, which would change the digest.
    auto hmac = core::run_process({"sh", "-c", "printf %s \"$BODY\" | openssl dgst -sha256 -hmac \"$KEY\" -r"},
                                  {.extra_env = {{"BODY", delivery.body}, {"KEY", secret}}});
    ASSERT_TRUE(hmac);
    // With -r openssl prints the digest first. SHA-256 has 32 bytes, hence 64 hex characters, and
    // the file name after them is cut off.
    EXPECT_EQ(delivery.header("X-Parvolen-Signature"), "sha256=" + hmac->stdout_text.substr(0, 64));
  }
  EXPECT_EQ(Json::parse(deliveries[0].body)["event"], "webhook.test");
  const Json report = Json::parse(deliveries[1].body);
  EXPECT_EQ(report["event"], "meeting.completed");
  // The report's text puts the speaker before each line, so "We ship on Friday" spoken by "You"
  // becomes "You: We ship on Friday".
  EXPECT_EQ(report["transcript"]["text"], "You: We ship on Friday");
  EXPECT_EQ(report["parvolen"]["hostEmail"], "ann@example.com");

  // Deleting answers the remaining endpoints, here none, and has to take the secret out of the
  // Secret Service as well.
  EXPECT_EQ(value(*base, "webhook_delete", {{"endpointId", id}}), Json::array());
  EXPECT_FALSE(platform::credentials::SecretServiceStore().get(platform::credentials::kService, entry).has_value());
  const std::string log = app.log();
  EXPECT_EQ(log.find(secret), std::string::npos) << "the secret is never logged";
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

// The status item and the application menu of the real executable, clicked through the headless shell.
TEST(TrayBridge, MenusAnswerClicksThroughTheRealExecutable) {
  AppEnvironment environment;
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  const std::string token = std::string("X-Parvolen-Token: ") + kToken;
  // This lambda hides the helper of the same name and throws on a malformed answer instead of
  // returning a discarded value.
  auto shell_state = [&] { return Json::parse(testing_app::curl({"-H", token, *base + "/ipc/shell"}).body); };
  auto click = [&](const Json& script) {
    testing_app::curl(
        {"-H", token, "-H", "Content-Type: application/json", "--data-binary", script.dump(), *base + "/ipc/shell"});
  };

  // The menu is filled after the bridge is already up, so reading it before this log line could
  // find it unfinished.
  ASSERT_TRUE(app.wait_for_log("Tray: Menu update result: Ok(())")) << app.log();
  const Json state = shell_state();
  std::vector<std::string> texts;
  // Separators have an empty text, which is why "" appears twice in the expected list.
  for (const auto& item : state["trays"]["main-tray"]["menu"]) texts.push_back(item["text"]);
  // A first launch has neither finished onboarding nor a speech model, but no download is on its way: there
  // is nothing to wait for, so the tray offers the start as it is.
  EXPECT_EQ(texts, (std::vector<std::string>{"Start Recording", "", "Dictate (toggle)", "Paste Last Dictation",
                                             "Open Main Window", "Settings", "Check for Updates", "", "Quit"}));
  EXPECT_EQ(state["app_menu"][4]["text"], "Go");

  auto events_of = [&](const char* window) {
    return core::ChildProcess::spawn(
        {"curl", "-s", "-N", "--max-time", "60", "-H", token, *base + "/ipc/events?window=" + window});
  };
  auto stream = events_of("main");
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_NE(read_until(*stream, {": connected"}).find(": connected"), std::string::npos);
  // The dictation window's page listens as well; the navigation is the main window's alone.
  auto pill = events_of("dictation-pill");
  // Both streams are connected before the first click. Otherwise the missing navigation on the
  // pill's stream could merely mean that it connected too late.
  ASSERT_TRUE(pill) << pill.error();
  ASSERT_NE(read_until(*pill, {": connected"}).find(": connected"), std::string::npos);
  click({{"menu_click", "nav:tasks"}});
  // The part of the menu id after "nav:" becomes the target: "nav:tasks" gives "tasks".
  EXPECT_NE(read_until(*stream, {R"("payload":{"target":"tasks"})"}).find(R"("event":"app-navigate")"),
            std::string::npos);
  // This click leaves no event to wait for here; its effect is the script looked for in the main
  // window further down.
  click({{"tray_click", {{"tray", "main-tray"}, {"item", "check_updates"}}}});
  click({{"tray_click", {{"tray", "main-tray"}, {"item", "dictate"}}}});  // dictation is off: nothing starts
  click({{"tray_click", {{"tray", "main-tray"}, {"item", "paste_last_dictation"}}}});
  EXPECT_NE(read_until(*stream, {"Nothing to paste yet. Dictate something first."})
                .find("Nothing to paste yet. Dictate something first."),
            std::string::npos);
  // The dictation's error goes to every window; by the time it reached the pill, the navigation had not.
  const std::string pill_events = read_until(*pill, {"Nothing to paste yet. Dictate something first."});
  EXPECT_NE(pill_events.find("Nothing to paste yet. Dictate something first."), std::string::npos) << pill_events;
  EXPECT_EQ(pill_events.find("app-navigate"), std::string::npos) << pill_events;
  // The scripts are read after the paste error has arrived, and the update click was sent before
  // the paste click.
  const Json scripts = shell_state()["windows"]["main"]["scripts"];
  EXPECT_NE(
      std::find(scripts.begin(), scripts.end(), "window.dispatchEvent(new CustomEvent('check-updates-from-tray'))"),
      scripts.end())
      << scripts;
  // Quitting from the tray must end the process by itself with exit code 0, so the test waits here
  // and does not call terminate().
  click({{"tray_click", {{"tray", "main-tray"}, {"item", "quit"}}}});
  EXPECT_EQ(app.wait(20s), 0) << app.log();
}

// The sign-in road: the browser (a curl that follows redirects) signs in, the hand-off view hands the
// session on, the workspace modules show, signal and drain through the page bridge, and disconnect ends it.
TEST_F(AccountBridge, SignInModulesAndDisconnectThroughTheRealExecutable) {
  AccountService service;
  AppEnvironment environment;
  std::map<std::string, std::string> env{
      {"PARVOLEN_LAUNCHER", "test"}, {"PARVOLEN_TEST_BROWSER", PVLN_SOURCE_DIR "/tests/fakes/helpers/curl_browser.sh"}};
  // The service's own variables are merged last and win over an entry of the same name.
  for (const auto& [name, value] : service.environment()) env[name] = value;
  AppProcess app(environment, env);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  const std::string workspace = service.workspace().origin();

  // Signing in does not answer until the hand-off view has finished, and the test itself plays
  // that view's page. The call therefore runs on another thread, with 60 seconds to cover the
  // whole road.
  auto signing_in =
      std::async(std::launch::async, [&] { return invoke(*base, "parvolen_sign_in", Json::object(), 60s); });
  // The hidden hand-off view opens on the ticket's page; the page's redirect reaches the completion address.
  Json shell = shell_when(*base, [](const Json& s) { return has_view(s, "parvolen-handoff"); });
  ASSERT_TRUE(has_view(shell, "parvolen-handoff")) << shell.dump() << app.log();
  // The view is placed far outside any screen with a size of 10 by 10, so it loads its page
  // without being seen.
  EXPECT_EQ(shell["webviews"]["parvolen-handoff"]["bounds"],
            (Json{{"x", -10000.0}, {"y", -10000.0}, {"width", 10.0}, {"height", 10.0}}));
  // This scripted navigation is what lets the waiting sign-in complete; without it
  // signing_in.get() would wait out the call's time limit.
  script(*base,
         {{{"label", "parvolen-handoff"}, {"event", "navigate"}, {"url", "parvolen-desktop://auth/handoff?done=1"}}});
  const Json signed_in = signing_in.get();
  ASSERT_EQ(signed_in.value("ok", false), true) << signed_in.dump() << app.log();
  EXPECT_EQ(signed_in["value"], (Json{{"connected", true}, {"userEmail", "ann@example.com"}, {"userName", "Ann Lee"}}));
  EXPECT_FALSE(has_view(shell_state(*base), "parvolen-handoff"));
  // Both secrets are looked up from outside the process, which shows that they were stored under
  // the expected entry names and not just held in memory.
  EXPECT_EQ(secret(kKeyEntry), "pat-1");
  EXPECT_EQ(secret(kRefreshEntry), "refresh-1");
  const auto minted = service.api().requests(AccountService::kPersonalAccessToken).at(0);
  // The lasting key is requested with the short-lived access token from the code exchange.
  EXPECT_EQ(minted.header("Authorization"), "Bearer access-1");
  EXPECT_NE(minted.body.find("parvolen log desktop "), std::string::npos) << minted.body;
  const auto exchange = service.sign_in().requests(AccountService::kToken).at(0).body;
  // The expected text stops right after the encoded colon, because the port of the local redirect
  // address is not fixed.
  EXPECT_NE(exchange.find("grant_type=authorization_code&code=code-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A"),
            std::string::npos)
      << exchange;

  // The calendar module: made hidden, shown once its page signals ready.
  const Json bounds = {{"x", 220}, {"y", 64}, {"width", 800}, {"height", 600}, {"viewportHeight", 0}};
  EXPECT_EQ(value(*base, "parvolen_module_show", {{"module", "calendar"}, {"bounds", bounds}}), Json(nullptr));
  shell = shell_state(*base);
  ASSERT_TRUE(has_view(shell, "module-calendar")) << shell.dump();
  const Json calendar = shell["webviews"]["module-calendar"];
  EXPECT_EQ(calendar["url"], workspace + "/calendar?shell=desktop");
  // Showing a module only creates its view. It stays hidden until the page reports ready, so a
  // half-loaded page is not shown.
  EXPECT_EQ(calendar["visible"], false);
  EXPECT_EQ(calendar["bounds"], (Json{{"x", 220.0}, {"y", 64.0}, {"width", 800.0}, {"height", 600.0}}));
  EXPECT_EQ(calendar["user_agent"],
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.5 "
            "Safari/605.1.15");
  EXPECT_EQ(calendar["init_scripts"].size(), 2u);
  const std::string page = workspace + "/calendar?shell=desktop";
  // The page first finishes loading and then signals through its title; page titles starting with
  // "parvolen-desktop:" are how the test's pages send their signals.
  script(*base, {{{"label", "module-calendar"}, {"event", "finished"}, {"url", page}},
                 {{"label", "module-calendar"}, {"event", "title"}, {"title", "parvolen-desktop:ready"}}});
  shell = shell_when(*base, [](const Json& s) { return s["webviews"]["module-calendar"]["visible"] == true; });
  EXPECT_EQ(shell["webviews"]["module-calendar"]["visible"], true) << app.log();

  auto stream =
      core::ChildProcess::spawn({"curl", "-s", "-N", "--max-time", "60", "-H",
                                 std::string("X-Parvolen-Token: ") + kToken, *base + "/ipc/events?window=main"});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_NE(read_until(*stream, {": connected"}).find(": connected"), std::string::npos);
  // The page asks for notes through the bridge; its drain is judged by the view's own address.
  const Json drained = {
      {"notifications", Json::array({{{"title", "Ana"}, {"body", "Hello   there"}}})},
      {"calls", Json::array({{{"action", "startNotes"},
                              {"data", {{"title", "Weekly"}, {"meetingLink", "https://meet.example/w"}}}}})},
      {"host", "127.0.0.4"},
      {"path", "/calendar"}};
  // The answer to the drain is scripted before the title that triggers it, so it is there when the
  // application evaluates its script in the page.
  script(*base, {{{"label", "module-calendar"}, {"event", "eval_answer"}, {"value", drained}},
                 {{"label", "module-calendar"}, {"event", "title"}, {"title", "parvolen-desktop:bridge"}}});
  const std::string events = read_until(*stream, {"\"parvolen-start-notes\""});
  // The page sent only a title and a link. The event still has every field, with null for the
  // missing values and an empty list for the attendees.
  EXPECT_NE(
      events.find(
          R"("payload":{"title":"Weekly","eventKey":null,"appointmentId":null,"startTime":null,"endTime":null,"attendeeNames":[],"meetingLink":"https://meet.example/w"})"),
      std::string::npos)
      << events;
  shell = shell_when(*base, [](const Json& s) { return !s["notifications"].empty(); });
  // The run of three spaces in the body is kept as it was.
  EXPECT_EQ(shell["notifications"].at(0)["body"], "Hello   there");

  // Placement, theme, paths and badges.
  const Json moved = {{"x", 240}, {"y", 70}, {"width", 700}, {"height", 500}};
  EXPECT_EQ(value(*base, "parvolen_module_set_bounds", {{"module", "calendar"}, {"bounds", moved}}), Json(nullptr));
  EXPECT_EQ(shell_state(*base)["webviews"]["module-calendar"]["bounds"]["width"], 700.0);
  // Remembering how many scripts ran before lets the search below start after them, so an earlier
  // theme call cannot pass for this command's.
  const std::size_t scripts_before = shell_state(*base)["webviews"]["module-calendar"]["scripts"].size();
  EXPECT_EQ(value(*base, "parvolen_module_set_theme", {{"dark", true}}), Json(nullptr));
  // The module loop's drain may run meanwhile; it carries the theme call too, but the command's own is there.
  const Json scripts = shell_state(*base)["webviews"]["module-calendar"]["scripts"];
  EXPECT_NE(std::find(scripts.begin() + static_cast<std::ptrdiff_t>(scripts_before), scripts.end(),
                      "window.__parvolenSetTheme && window.__parvolenSetTheme(true);"),
            scripts.end())
      << scripts.dump();
  EXPECT_EQ(value(*base, "parvolen_module_hide_all"), Json(nullptr));
  EXPECT_EQ(shell_state(*base)["webviews"]["module-calendar"]["visible"], false);
  // This path is remembered for the inbox: the view prewarmed further down opens on this
  // conversation.
  EXPECT_EQ(value(*base, "parvolen_module_open_path",
                  {{"module", "inbox"}, {"path", "/conversations?conversation=whatsapp%3A42"}}),
            Json(nullptr));
  // A path is accepted only for the module it belongs to: /calendar is a valid page, but not one
  // of the inbox.
  EXPECT_EQ(invoke(*base, "parvolen_module_open_path", {{"module", "inbox"}, {"path", "/calendar"}})["error"],
            "Not a Inbox page: /calendar");
  // "mail" is not a known module name, so the command fails; the exact text is left unchecked.
  EXPECT_EQ(invoke(*base, "parvolen_module_show", {{"module", "mail"}, {"bounds", bounds}})["ok"], false);
  // Once a page reports itself unavailable its view is closed and the badge turns false. A later
  // show is then refused with an error starting with "unavailable:".
  script(*base, {{{"label", "module-calendar"}, {"event", "title"}, {"title", "parvolen-desktop:unavailable"}}});
  shell = shell_when(*base, [](const Json& s) { return !has_view(s, "module-calendar"); });
  EXPECT_FALSE(has_view(shell, "module-calendar"));
  EXPECT_EQ(value(*base, "parvolen_module_badges")["calendarAvailable"], false);
  EXPECT_EQ(invoke(*base, "parvolen_module_show", {{"module", "calendar"}, {"bounds", bounds}})["error"],
            "unavailable: Calendar is not enabled for your parvolen workspace.");
  EXPECT_EQ(value(*base, "parvolen_modules_prewarm"), Json(nullptr));
  shell = shell_when(*base, [](const Json& s) { return has_view(s, "module-inbox"); });
  ASSERT_TRUE(has_view(shell, "module-inbox")) << shell.dump();
  // The path already has a query, so the shell parameter is joined with "&"; the plain calendar
  // path above got it with "?".
  EXPECT_EQ(shell["webviews"]["module-inbox"]["url"],
            workspace + "/conversations?conversation=whatsapp%3A42&shell=desktop");
  // A prewarmed view waits left of the window: -(1100 + 100) is -1200, so it loads out of sight.
  EXPECT_EQ(shell["webviews"]["module-inbox"]["bounds"]["x"], -(1100.0 + 100));

  // A web sign-in from the stored refresh token needs no browser.
  auto web = std::async(std::launch::async, [&] { return invoke(*base, "parvolen_web_sign_in", Json::object(), 60s); });
  shell = shell_when(*base, [](const Json& s) { return has_view(s, "parvolen-handoff"); });
  script(*base, {{{"label", "parvolen-handoff"}, {"event", "navigate"}, {"url", "parvolen-desktop://auth/handoff"}}});
  EXPECT_EQ(web.get(), (Json{{"ok", true}, {"value", nullptr}})) << app.log();
  // The count covers the whole test. It is still 2 after the web sign-in, so that one made no
  // further authorize request.
  EXPECT_EQ(service.sign_in().count(AccountService::kAuthorize), 2u) << "the probe and the browser, once";

  // Disconnect: the session ends at the sign-in host, the views close, the badges reset.
  EXPECT_EQ(value(*base, "parvolen_disconnect"), Json(nullptr));
  EXPECT_EQ(service.sign_in().count(AccountService::kLogout), 1u);
  // The stored refresh token is also revoked at the sign-in host, so removing it locally is not
  // the only thing that ends it.
  EXPECT_NE(service.sign_in().requests(AccountService::kRevoke).at(0).body.find("token=refresh-1"), std::string::npos);
  shell = shell_state(*base);
  EXPECT_FALSE(has_view(shell, "module-inbox"));
  // At least one clearing of the views' data is required; more are accepted.
  EXPECT_GE(shell["remote_data_cleared"].get<int>(), 1);
  EXPECT_EQ(value(*base, "parvolen_get_status")["connected"], false);
  EXPECT_EQ(secret(kKeyEntry), "");
  EXPECT_EQ(secret(kRefreshEntry), "");
  // Availability returns to null, meaning not known, although the calendar had been found
  // unavailable (false) earlier. A next account thus does not inherit the finding.
  EXPECT_EQ(value(*base, "parvolen_module_badges"), (Json{{"inbox", 0},
                                                          {"chat", 0},
                                                          {"inboxAvailable", nullptr},
                                                          {"chatAvailable", nullptr},
                                                          {"timeAvailable", nullptr},
                                                          {"calendarAvailable", nullptr},
                                                          {"needsWebLogin", false}}));

  const std::string log = app.log();
  // The log is fetched after disconnecting, so the search covers both sign-ins and the sign-out.
  for (const char* text : {"pat-1", "access-1", "refresh-1", "code-1"})
    EXPECT_EQ(log.find(text), std::string::npos) << text << " is never logged";
  EXPECT_NE(log.find("parvolen Calendar is ready"), std::string::npos) << log;
  EXPECT_NE(log.find("Recorded launch (url): https://meet.example/w"), std::string::npos) << log;
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

}  // namespace
