#include <arpa/inet.h>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_process.h"
#include "core/files.h"
#include "core/log.h"
#include "headless_fixture.h"
#include "platform/shell/window_calls.h"

namespace platform::shell::headless {
namespace {

using core::Json;

// --- access rules ---

struct AccessCase {
  std::string_view name;
  std::string path;
  httplib::Headers headers;
  int status;
};
class Access : public HeadlessFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(Access, AnswersWithTheExpectedStatus) {
  httplib::Headers headers;
  for (auto [key, value] : GetParam().headers) {
    auto at = value.find("PORT");
    if (at != std::string::npos) value.replace(at, 4, std::to_string(shell_->port()));
    headers.emplace(key, value);
  }
  auto result = client().Get(GetParam().path.c_str(), headers);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, GetParam().status) << result->body;
}

INSTANTIATE_TEST_SUITE_P(
    Headless, Access,
    ::testing::Values(
        AccessCase{"no_token", "/ipc/shell", {}, 401}, AccessCase{"no_token_page", "/", {}, 401},
        AccessCase{"wrong_header", "/ipc/shell", {{"X-Parvolen-Token", "nope"}}, 401},
        AccessCase{"prefix_of_token", "/ipc/shell", {{"X-Parvolen-Token", "test"}}, 401},
        AccessCase{"right_header", "/ipc/shell", {{"X-Parvolen-Token", kToken}}, 200},
        AccessCase{"right_cookie", "/ipc/shell", {{"Cookie", "a=b; parvolen_token=test-token"}}, 200},
        AccessCase{"wrong_cookie", "/ipc/shell", {{"Cookie", "parvolen_token=test-token2"}}, 401},
        AccessCase{"query_on_page", "/?token=test-token", {}, 200},
        AccessCase{"wrong_query_on_page", "/?token=wrong", {}, 401},
        AccessCase{"query_not_for_ipc", "/ipc/shell?token=test-token", {}, 401},
        AccessCase{
            "own_origin", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Origin", "http://127.0.0.1:PORT"}}, 200},
        AccessCase{
            "localhost_origin", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Origin", "http://localhost:PORT"}}, 200},
        AccessCase{
            "foreign_origin", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Origin", "http://evil.example"}}, 403},
        AccessCase{"null_origin", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Origin", "null"}}, 403},
        AccessCase{
            "other_port_origin", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Origin", "http://127.0.0.1:1"}}, 403},
        AccessCase{"localhost_host", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Host", "localhost:PORT"}}, 200},
        AccessCase{"foreign_host", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Host", "evil.example:PORT"}}, 403},
        AccessCase{"host_without_port", "/ipc/shell", {{"X-Parvolen-Token", kToken}, {"Host", "127.0.0.1"}}, 403},
        AccessCase{"bad_host_before_token", "/ipc/shell", {{"Host", "evil.example"}}, 403}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessFixture, FirstVisitSetsTheCookieThatLaterRequestsUse) {
  auto first = client().Get("/?token=test-token");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("parvolen_token=test-token"), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  auto later = client().Post("/ipc/invoke", {{"Cookie", cookie.substr(0, cookie.find(';'))}},
                             R"({"cmd":"echo_cancellation_supported"})", "application/json");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  EXPECT_EQ(Json::parse(later->body), (Json{{"ok", true}, {"value", true}}));
}

TEST_F(HeadlessFixture, WritesItsUrlPrivately) {
  std::string url = "http://127.0.0.1:" + std::to_string(shell_->port()) + "/?token=test-token";
  EXPECT_EQ(shell_->url(), url);
  EXPECT_EQ(core::files::read_all(folder_ / "headless-url").value(), url + "\n");
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "headless-url").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(HeadlessFixture, TellsItsAddressButNeverItsTokenInTheLog) {
  core::log::CaptureSink log;
  Options options;
  options.token = "a-token-that-opens-everything";
  options.url_file = folder_ / "second-url";
  options.assets = &test_sites::site_assets();
  HeadlessShell second(options);
  const std::string address = "http://127.0.0.1:" + std::to_string(second.port()) + "/";
  EXPECT_TRUE(log.contains(core::log::Level::info, address));
  EXPECT_TRUE(log.contains((folder_ / "second-url").string()));
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find(options.token), std::string::npos);
}

TEST(HeadlessOptions, ComeFromTheEnvironment) {
  auto folder = std::filesystem::temp_directory_path() / ("pvln-headless-env-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ::setenv("PARVOLEN_HEADLESS_PORT", "4321", 1);
  ::setenv("PARVOLEN_HEADLESS_TOKEN", "fixed", 1);
  Options options = options_from_env();
  EXPECT_EQ(options.port, 4321);
  EXPECT_EQ(options.token, "fixed");
  EXPECT_EQ(options.url_file, folder / "com.parvolen.app" / "headless-url");
  ::setenv("PARVOLEN_HEADLESS_PORT", "80000", 1);
  EXPECT_EQ(options_from_env().port, 0);
  ::unsetenv("PARVOLEN_HEADLESS_PORT");
  ::unsetenv("PARVOLEN_HEADLESS_TOKEN");
  EXPECT_EQ(options_from_env().port, 0);
  EXPECT_EQ(options_from_env().token, "");
  std::filesystem::remove_all(folder);
}

TEST(HeadlessShellTokens, RandomWhenNotFixed) {
  Options options;
  options.assets = &test_sites::site_assets();
  HeadlessShell a(options);
  HeadlessShell b(options);
  EXPECT_GE(a.token().size(), 32u);
  EXPECT_NE(a.token(), b.token());
  EXPECT_NE(a.port(), b.port());
}

// --- invoke ---

TEST_F(HeadlessFixture, InvokeAnswersValuesAndErrors) {
  EXPECT_EQ(invoke("echo_cancellation_supported"), (Json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(invoke("fail"), (Json{{"ok", false}, {"error", "boom"}}));
  EXPECT_EQ(invoke("nope"), (Json{{"ok", false}, {"error", "Command nope not found"}}));
  EXPECT_EQ(invoke("echo_args", {{"meetingId", "m-1"}, {"n", 3}}),
            (Json{{"ok", true}, {"value", {{"meetingId", "m-1"}, {"n", 3}}}}));
  EXPECT_EQ(invoke("on_main_thread"), (Json{{"ok", true}, {"value", true}}));
}

TEST_F(HeadlessFixture, InvokeDefaultsArgsAndWindow) {
  auto result = client().Post("/ipc/invoke", auth(), R"({"cmd":"echo_args"})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(Json::parse(result->body), (Json{{"ok", true}, {"value", Json::object()}}));
  result = client().Post("/ipc/invoke", auth(), R"({"cmd":"echo_args","args":null})", "application/json");
  EXPECT_EQ(Json::parse(result->body), (Json{{"ok", true}, {"value", Json::object()}}));
}

TEST_F(HeadlessFixture, SlowCallsDoNotBlockOthers) {
  auto slow = std::async(std::launch::async, [this] { return invoke("slow"); });
  auto slow2 = std::async(std::launch::async, [this] { return invoke("slow"); });
  EXPECT_EQ(invoke("echo_cancellation_supported")["value"], true);
  EXPECT_EQ(slow.get(), (Json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(slow2.get(), (Json{{"ok", true}, {"value", true}}));
}

TEST_F(HeadlessFixture, PluginCallsNeverReachTheHandler) {
  StreamReader stream(shell_->port(), "main");
  ASSERT_TRUE(stream.wait_for(": connected"));
  EXPECT_EQ(invoke("plugin:event|emit", {{"event", "from-page"}, {"payload", {{"a", 1}}}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(stream.wait_for(R"("event":"from-page")"));
  EXPECT_EQ(invoke("plugin:event|emit_to", {{"target", "main"}, {"event", "to-main"}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(stream.wait_for(R"("event":"to-main")"));
  EXPECT_EQ(invoke("plugin:foo|bar"),
            (Json{{"ok", false}, {"error", "`plugin:foo|bar` is not allowed for the application's pages"}}));
  EXPECT_EQ(invoke("plugin:event|emit", {{"payload", 1}})["ok"], false);
  EXPECT_TRUE(handled().empty());
}

TEST_F(HeadlessFixture, WaitingCallsEndWhenTheLoopStops) {
  shell_->set_invoke_handler([](Invoke) {});  // never answers
  auto waiting = std::async(std::launch::async, [this] {
    return client().Post("/ipc/invoke", auth(), R"({"cmd":"never"})", "application/json");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop();
  auto result = waiting.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 503);
}

// --- events ---

TEST_F(HeadlessFixture, EventsReachTheirWindowsStreams) {
  StreamReader main(shell_->port(), "main");
  StreamReader other(shell_->port(), "dictation-pill");
  ASSERT_TRUE(main.wait_for(": connected"));
  ASSERT_TRUE(other.wait_for(": connected"));
  shell_->emit("recording-started", {{"name", "Standup"}});
  shell_->emit_to("main", "app-navigate", "/settings");
  shell_->emit_to("dictation-pill", "pill-only", 7);
  EXPECT_TRUE(main.wait_for(R"(data: {"event":"recording-started","id":1,"payload":{"name":"Standup"}})"
                            "\n\n"));
  EXPECT_TRUE(other.wait_for(R"("event":"recording-started")"));
  EXPECT_TRUE(main.wait_for(R"(data: {"event":"app-navigate","id":2,"payload":"/settings"})"));
  EXPECT_TRUE(other.wait_for(R"("event":"pill-only")"));
  EXPECT_TRUE(main.wait_for(": keep-alive"));
  EXPECT_EQ(main.text().find("pill-only"), std::string::npos);
  EXPECT_EQ(other.text().find("app-navigate"), std::string::npos);
}

TEST_F(HeadlessFixture, PageEmitsReachCoreListenersAndStreams) {
  std::promise<Json> heard;
  auto id = shell_->listen("parvolen-appointments-updated", [&](const Json& payload) { heard.set_value(payload); });
  shell_->listen("other", [](const Json&) { ADD_FAILURE() << "wrong listener"; });
  StreamReader main(shell_->port(), "main");
  ASSERT_TRUE(main.wait_for(": connected"));
  EXPECT_EQ(
      post_json("/ipc/emit", {{"event", "parvolen-appointments-updated"}, {"payload", {1, 2}}, {"window", "main"}}),
      (Json{{"ok", true}}));
  auto future = heard.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), (Json{1, 2}));
  EXPECT_TRUE(main.wait_for(R"("event":"parvolen-appointments-updated")"));
  shell_->unlisten(id);
}

// The core hears its own events on the emitting thread, before emit returns: a caller that emits and then
// stops listening has been heard, whatever the page side still has to deliver.
TEST_F(HeadlessFixture, CoreListenersRunOnTheEmittingThreadBeforeEmitReturns) {
  std::vector<std::pair<std::thread::id, Json>> heard;
  shell_->listen("tick", [&](const Json& payload) { heard.emplace_back(std::this_thread::get_id(), payload); });
  StreamReader main(shell_->port(), "main");
  ASSERT_TRUE(main.wait_for(": connected"));
  std::thread::id emitter;
  std::size_t heard_on_return = 0;
  std::thread([&] {
    emitter = std::this_thread::get_id();
    shell_->emit("tick", 1);
    shell_->emit_to("main", "tick", 2);
    heard_on_return = heard.size();
  }).join();
  EXPECT_EQ(heard_on_return, 2u);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(emitter, Json(1)));
  EXPECT_EQ(heard[1], std::make_pair(emitter, Json(2)));
  EXPECT_TRUE(main.wait_for(R"(data: {"event":"tick","id":2,"payload":2})"));
}

TEST_F(HeadlessFixture, StreamsNeedAWindowAndEndWithTheShell) {
  auto result = client().Get("/ipc/events", auth());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  auto stream = std::make_unique<StreamReader>(shell_->port(), "main");
  ASSERT_TRUE(stream->wait_for(": connected"));
  stop();
  shell_.reset();  // closes the stream from the server side
  EXPECT_TRUE(stream->wait_ended());
}

// --- recorded state and scripts ---

TEST_F(HeadlessFixture, RecordsShellOperations) {
  WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell_->create_window(main));
  EXPECT_FALSE(shell_->create_window(main));
  WindowOptions pill;
  pill.label = "dictation-pill";
  pill.url = "/dictation-pill";
  pill.visible = false;
  ASSERT_TRUE(shell_->create_window(pill));
  shell_->hide_window("main");
  shell_->focus_window("dictation-pill");
  ASSERT_TRUE(shell_->eval("main", "window.location.href = '/settings'"));
  EXPECT_FALSE(shell_->eval("nowhere", "1"));
  ASSERT_TRUE(shell_->create_webview("main", "module-inbox", "https://example.invalid/inbox", {1, 2, 3, 4}));
  EXPECT_FALSE(shell_->create_webview("nowhere", "x", "https://example.invalid", {}));
  ASSERT_TRUE(
      shell_->create_tray({"main", "parvolen log", "icon", {{MenuItem::Kind::normal, "quit", "Quit"}}, nullptr}));
  shell_->set_tray_tooltip("main", "Recording");
  ASSERT_TRUE(shell_->show_notification({"Recording started", "Standup", std::nullopt, std::nullopt}));
  ASSERT_TRUE(shell_->set_clipboard_text("copied"));
  ASSERT_TRUE(shell_->set_autostart(true));
  shell_->register_plugin("single-instance");
  shell_->register_plugin("notification");

  auto result = client().Get("/ipc/shell", auth());
  ASSERT_TRUE(result);
  Json state = Json::parse(result->body);
  EXPECT_EQ(state["windows"]["main"]["visible"], false);
  EXPECT_EQ(state["windows"]["main"]["focused"], false);
  EXPECT_EQ(state["windows"]["main"]["scripts"], (Json{"window.location.href = '/settings'"}));
  EXPECT_EQ(state["windows"]["dictation-pill"]["visible"], true);
  EXPECT_EQ(state["windows"]["dictation-pill"]["focused"], true);
  EXPECT_EQ(state["windows"]["dictation-pill"]["url"], "/dictation-pill");
  EXPECT_EQ(state["webviews"]["module-inbox"]["parent"], "main");
  EXPECT_EQ(state["webviews"]["module-inbox"]["bounds"]["width"], 3);
  EXPECT_EQ(state["trays"]["main"]["tooltip"], "Recording");
  EXPECT_EQ(state["trays"]["main"]["menu"][0]["id"], "quit");
  EXPECT_EQ(state["notifications"][0]["title"], "Recording started");
  EXPECT_EQ(state["clipboard"], "copied");
  EXPECT_EQ(state["autostart"], true);
  EXPECT_EQ(state["plugins"], (Json{"single-instance", "notification"}));
  EXPECT_EQ(shell_->window_labels(), (std::vector<std::string>{"dictation-pill", "main"}));
}

TEST_F(HeadlessFixture, ScriptedDialogAnswersAreConsumedInOrder) {
  post_json("/ipc/shell", {{"file_dialog", {{"/tmp/a.wav", "/tmp/b.wav"}, nullptr}}, {"message_dialog", {1}}});
  auto ask_file = [this] {
    std::promise<FileDialogResult> answer;
    shell_->file_dialog({FileDialogOptions::Kind::open_file, "Import audio", {}, std::nullopt, true},
                        [&](FileDialogResult r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  auto ask_message = [this] {
    std::promise<int> answer;
    shell_->message_dialog({"Delete?", "Really?", MessageDialogOptions::Kind::warning, {"Cancel", "Delete"}},
                           [&](int button) { answer.set_value(button); });
    return answer.get_future().get();
  };
  EXPECT_EQ(ask_file(), (FileDialogResult{{"/tmp/a.wav", "/tmp/b.wav"}}));
  EXPECT_EQ(ask_file(), std::nullopt);  // scripted cancel
  EXPECT_EQ(ask_file(), std::nullopt);  // nothing scripted: cancelled
  EXPECT_EQ(ask_message(), 1);
  EXPECT_EQ(ask_message(), -1);
  Json state = shell_->recorded_state();
  ASSERT_EQ(state["dialogs"].size(), 5u);
  EXPECT_EQ(state["dialogs"][0]["title"], "Import audio");
  EXPECT_EQ(state["dialogs"][0]["answer"], (Json{"/tmp/a.wav", "/tmp/b.wav"}));
  EXPECT_EQ(state["dialogs"][3]["answer"], 1);
  EXPECT_EQ(state["pending_answers"]["file_dialog"], 0);
}

TEST_F(HeadlessFixture, ScriptedClicksAndCloseReachTheHandlers) {
  std::promise<std::string> tray_item;
  std::promise<std::string> menu_item;
  ASSERT_TRUE(shell_->create_tray({"main", "", "", {}, [&](const std::string& id) { tray_item.set_value(id); }}));
  shell_->set_app_menu({}, [&](const std::string& id) { menu_item.set_value(id); });
  WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell_->create_window(main));
  std::promise<void> closed;
  int close_requests = 0;
  shell_->set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEventKind::close_requested) *event.prevent_close = ++close_requests == 1;
    if (event.kind == WindowEventKind::destroyed) closed.set_value();
  });
  post_json("/ipc/shell", {{"tray_click", {{"tray", "main"}, {"item", "start_recording"}}},
                           {"menu_click", "nav:settings"},
                           {"close_window", "main"}});
  EXPECT_EQ(tray_item.get_future().get(), "start_recording");
  EXPECT_EQ(menu_item.get_future().get(), "nav:settings");
  invoke("echo_cancellation_supported");    // runs on the loop after the first close
  EXPECT_TRUE(shell_->has_window("main"));  // the first close was prevented
  post_json("/ipc/shell", {{"close_window", "main"}});
  EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(shell_->has_window("main"));
}

TEST_F(HeadlessFixture, ExitCanBePreventedThenRunsExitHandlers) {
  std::vector<RunEventKind> seen;
  int requests = 0;
  shell_->set_run_event_handler([&](RunEvent& event) {
    if (event.kind == RunEventKind::ready) return;  // may or may not come before the handler was set
    seen.push_back(event.kind);
    if (event.kind == RunEventKind::exit_requested && ++requests == 1) *event.prevent_exit = true;
  });
  shell_->request_exit(3);
  shell_->request_exit(4);
  loop_.join();
  EXPECT_EQ(exit_code_, 4);
  EXPECT_EQ(seen, (std::vector<RunEventKind>{RunEventKind::exit_requested, RunEventKind::exit_requested,
                                             RunEventKind::exit}));
}

// --- bodies ---

struct BodyCase {
  std::string_view name;
  std::string path;
  std::string body;
  std::string_view error_part;
};
class BadBodies : public HeadlessFixture, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BadBodies, AreRefusedWithAClearText) {
  auto result = client().Post(GetParam().path.c_str(), auth(), GetParam().body, "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  EXPECT_NE(result->body.find(GetParam().error_part), std::string::npos) << result->body;
  EXPECT_EQ(invoke("echo_cancellation_supported")["value"], true);  // still serving
  EXPECT_TRUE(handled().size() == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Headless, BadBodies,
    ::testing::Values(BodyCase{"empty", "/ipc/invoke", "", "malformed JSON"},
                      BodyCase{"truncated", "/ipc/invoke", R"({"cmd":)", "malformed JSON"},
                      BodyCase{"not_object", "/ipc/invoke", "[1,2]", "must be a JSON object"},
                      BodyCase{"no_cmd", "/ipc/invoke", R"({"args":{}})", "missing \"cmd\""},
                      BodyCase{"cmd_number", "/ipc/invoke", R"({"cmd":5})", "\"cmd\" must be a string"},
                      BodyCase{"args_array", "/ipc/invoke", R"({"cmd":"x","args":[1]})",
                               "\"args\" must be a JSON object"},
                      BodyCase{"duplicate_key", "/ipc/invoke", R"({"cmd":"x","cmd":"y"})", "malformed JSON"},
                      BodyCase{"deep", "/ipc/invoke", std::string(100000, '['), "malformed JSON"},
                      BodyCase{"invalid_utf8", "/ipc/invoke", "{\"cmd\":\"\xff\"}", "malformed JSON"},
                      BodyCase{"emit_no_event", "/ipc/emit", R"({"payload":1})", "missing \"event\""},
                      BodyCase{"emit_empty_event", "/ipc/emit", R"({"event":""})", "must not be empty"},
                      BodyCase{"script_bad_answer", "/ipc/shell", R"({"file_dialog":[5]})", "file dialog answer"},
                      BodyCase{"script_bad_button", "/ipc/shell", R"({"message_dialog":[-2]})", "button index"},
                      BodyCase{"script_bad_click", "/ipc/shell", R"({"tray_click":{"tray":1}})", "tray_click"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessFixture, OversizedBodiesAreRefused) {
  std::string body(kMaxBodyBytes + 1, ' ');
  auto result = client().Post("/ipc/invoke", auth(), body, "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
  EXPECT_EQ(invoke("echo_cancellation_supported")["value"], true);
}

// A chunked body tells no length: past the bound it is refused as it comes, not held whole.
TEST_F(HeadlessFixture, ChunkedBodiesPastTheBoundAreRefusedWhileTheyArrive) {
  for (const char* path : {"/ipc/invoke", "/ipc/emit", "/ipc/shell"}) {
    SCOPED_TRACE(path);
    testing_app::RawConnection endless(shell_->port());
    endless.send(
        fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Parvolen-Token: {}\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n",
                    path, shell_->port(), kToken));
    // Four times the bound, unless the server stops taking it.
    std::thread sender([&endless] {
      const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 1 << 20, std::string(1 << 20, ' '));
      for (std::size_t sent = 0; sent < 4 * kMaxBodyBytes && endless.send_all(chunk); sent += 1 << 20) {
      }
    });
    const std::string answer = endless.read_to_end();
    sender.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("the body is larger than 67108864 bytes"), std::string::npos) << answer.substr(0, 300);
  }
  EXPECT_EQ(invoke("echo_cancellation_supported")["value"], true);
}

TEST_F(HeadlessFixture, UnknownEndpointsAndMethods) {
  auto result = client().Get("/ipc/nothing", auth());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  result = client().Post("/meetings", auth(), "{}", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
}

// --- pages ---

TEST_F(HeadlessFixture, ServesPagesWithTypePolicyAndBrotli) {
  auto c = client();
  c.set_decompress(false);
  auto plain = c.Get("/meetings/", auth());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(plain->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_NE(plain->body.find("meetings page"), std::string::npos);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));

  auto compressed = c.Get("/meetings", auth({{"Accept-Encoding", "gzip, br"}}));
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "br");
  std::string decoded(plain->body.size() + 64, '\0');
  std::size_t size = decoded.size();
  ASSERT_EQ(
      BrotliDecoderDecompress(compressed->body.size(), reinterpret_cast<const std::uint8_t*>(compressed->body.data()),
                              &size, reinterpret_cast<std::uint8_t*>(decoded.data())),
      BROTLI_DECODER_RESULT_SUCCESS);
  decoded.resize(size);
  EXPECT_EQ(decoded, plain->body);

  auto refused = c.Get("/meetings", auth({{"Accept-Encoding", "br;q=0"}}));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->get_header_value("Content-Encoding"), "br");

  auto font = c.Get("/_next/static/media/geist.woff2", auth());
  ASSERT_TRUE(font);
  EXPECT_EQ(font->get_header_value("Content-Type"), "font/woff2");
  EXPECT_FALSE(font->has_header("Content-Security-Policy"));

  auto note = c.Get("/notes/team%2Dsync-dec-26?x=1", auth());
  ASSERT_TRUE(note);
  EXPECT_NE(note->body.find("Team Sync - Dec 26"), std::string::npos);
}

// The same windows as the desktop shell's: a caller naming any other window reaches neither the core nor a
// plug-in.
TEST_F(HeadlessFixture, OnlyTheCapabilitysWindowsCallAnything) {
  core::log::CaptureSink logs;
  for (const auto& call : window_calls::kCalls) {
    SCOPED_TRACE(std::string(call.window) + " " + call.command);
    const Json answer = post_json("/ipc/invoke", {{"cmd", call.command}, {"window", call.window}});
    if (call.reaches_handler) {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", "boom"}}));
    } else {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", window_calls::refusal(call)}}));
      EXPECT_TRUE(logs.contains(core::log::Level::warn, window_calls::refusal_logged(call)));
    }
  }
  EXPECT_EQ(handled(), (std::vector<std::string>{"fail", "fail"}));
}

// --- what one client can hold ---

using testing_app::RawConnection;

constexpr std::string_view kPartialHead = "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Parv";

TEST_F(HeadlessFixture, CallsAnswerWhileManyStreamsAndSlowClientsAreOpen) {
  std::vector<std::unique_ptr<StreamReader>> streams;
  for (int i = 0; i < 100; ++i) streams.push_back(std::make_unique<StreamReader>(shell_->port(), "main"));
  for (auto& stream : streams) ASSERT_TRUE(stream->wait_for(": connected", std::chrono::seconds(20)));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>(shell_->port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send(kPartialHead);  // and then nothing: a client sending a byte now and then
  }
  EXPECT_EQ(invoke("echo_cancellation_supported"), (Json{{"ok", true}, {"value", true}}));
  auto without_token = client().Post("/ipc/invoke", R"({"cmd":"echo_cancellation_supported"})", "application/json");
  ASSERT_TRUE(without_token);
  EXPECT_EQ(without_token->status, 401);
  shell_->emit("still-delivered", 1);
  for (auto& stream : streams) EXPECT_TRUE(stream->wait_for("still-delivered"));
  for (auto& stream : streams) stream->stop_soon();
  streams.clear();
}

// An answer goes out in more than one write: each leaves at once instead of waiting for the client's delayed
// acknowledgement of the one before, some 40 ms a call on a kept-alive connection.
TEST_F(HeadlessFixture, AnswersLeaveWithoutWaitingForAcknowledgements) {
  RawConnection kept(shell_->port());
  const std::string body = R"({"cmd":"echo_cancellation_supported"})";
  const std::string call = "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell_->port()) +
                           "\r\nX-Parvolen-Token: " + kToken + "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body;
  // Its head and body come as pieces of their own: each answer is read up to the end of its body.
  const std::string answer_body = R"({"ok":true,"value":true})";
  for (int i = 0; i < 2; ++i) {
    kept.send(call);
    std::string answer;
    while (!answer.ends_with(answer_body)) {
      const std::string piece = kept.read_some();
      ASSERT_FALSE(piece.empty()) << answer;
      answer += piece;
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  }
  // The server's side of the connection lives in this process too.
  int server_sides = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != shell_->port())
      continue;
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    int no_delay = 0;
    length = sizeof no_delay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
    EXPECT_EQ(no_delay, 1);
    ++server_sides;
  }
  EXPECT_GE(server_sides, 1);
}

class ShortDeadline : public HeadlessFixture {
 protected:
  void adjust(Options& options) override { options.request_deadline = std::chrono::milliseconds(300); }
};

class TightLimits : public HeadlessFixture {
 protected:
  void adjust(Options& options) override {
    options.max_connections = 4;
    options.max_event_streams = 3;
    options.max_connections_without_token = 2;
    options.max_arriving_heads = 3;
  }
};

TEST_F(ShortDeadline, ARequestThatArrivesTooSlowlyIsCutOffWith408) {
  for (std::string_view sent : {std::string_view(""), kPartialHead}) {
    RawConnection slow(shell_->port());
    slow.send(sent);
    const std::string answer = slow.read_to_end();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_NE(answer.find("the request came too slowly"), std::string::npos) << answer;
  }
  // An open event stream is an answer under way, never cut by the deadline.
  StreamReader stream(shell_->port(), "main");
  ASSERT_TRUE(stream.wait_for(": connected"));
  EXPECT_TRUE(stream.wait_for(": keep-alive\n\n: keep-alive", std::chrono::seconds(5)));
  shell_->emit("after-the-deadline", 1);
  EXPECT_TRUE(stream.wait_for("after-the-deadline"));
}

// A request whose head has come and whose body has not: its connection holds a thread until the deadline.
std::string held_call(bool with_token) {
  return std::string("POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
         (with_token ? std::string("X-Parvolen-Token: ") + kToken + "\r\n" : "") + "Content-Length: 100\r\n\r\n{";
}

TEST_F(TightLimits, StreamsAndConnectionsBeyondTheLimitsAreRefusedAtOnce) {
  std::vector<std::unique_ptr<StreamReader>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<StreamReader>(shell_->port(), "main"));
    ASSERT_TRUE(streams.back()->wait_for(": connected"));
  }
  auto fourth_stream = client().Get("/ipc/events?window=main", auth());
  ASSERT_TRUE(fourth_stream);
  EXPECT_EQ(fourth_stream->status, 503);
  EXPECT_EQ(fourth_stream->body, "too many event streams\n");

  // Three streams and one call still arriving hold all four connections: a fifth is answered and closed at once.
  RawConnection held(shell_->port());
  held.send(held_call(true));
  auto refused = [this] {
    auto result = client().Post("/ipc/invoke", auth(), R"({"cmd":"echo_cancellation_supported"})", "application/json");
    return result && result->status == 503 && result->body == "too many connections\n";
  };
  // The held call's connection is taken once the server has accepted it; until then a call may still pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) seen = refused();
  EXPECT_TRUE(seen) << "a fifth connection was never refused";

  streams.clear();  // the streams end; their connections are free again
  auto answered = [this] {
    auto result = client().Post("/ipc/invoke", auth(), R"({"cmd":"echo_cancellation_supported"})", "application/json");
    return result && result->status == 200;
  };
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) served = answered();
  EXPECT_TRUE(served);
}

TEST_F(TightLimits, ClientsWithoutTheTokenHaveTheirOwnFewConnections) {
  // As many calls without the token as there are connections, all arriving: two take the connections of
  // their kind, the others are refused...
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(shell_->port()));
    held.back()->send(held_call(false));
  }
  auto refused = [this] {
    auto result = client().Post("/ipc/invoke", R"({"cmd":"echo_cancellation_supported"})", "application/json");
    return result && result->status == 503 && result->body == "too many connections\n";
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) seen = refused();
  EXPECT_TRUE(seen) << "a third connection without the token was never refused";
  // ...and none of them holds one of a page's.
  EXPECT_EQ(invoke("echo_cancellation_supported"), (Json{{"ok", true}, {"value", true}}));
  auto page = client().Get("/?token=" + std::string(kToken));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(TightLimits, BeyondTheHeadsStillArrivingTheOldestIsRefused) {
  RawConnection oldest(shell_->port());
  oldest.send(kPartialHead);
  // Accepted in order: the first is known to be waiting once its own turn has come and gone.
  ASSERT_EQ(invoke("echo_cancellation_supported")["value"], true);
  std::vector<std::unique_ptr<RawConnection>> later;
  for (int i = 0; i < 3; ++i) {
    later.push_back(std::make_unique<RawConnection>(shell_->port()));
    later.back()->send(kPartialHead);
  }
  const std::string answer = oldest.read_to_end();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
  EXPECT_NE(answer.find("too many connections"), std::string::npos) << answer;
  EXPECT_EQ(invoke("echo_cancellation_supported")["value"], true);
}

// The rest of a call with the token, once its head has begun with `sent`.
std::string rest_of_call(std::string_view sent, int port) {
  constexpr std::string_view kBody = R"({"cmd":"echo_cancellation_supported"})";
  const std::string whole = fmt::format(
      "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Parvolen-Token: {}\r\nContent-Length: {}\r\n\r\n{}", port,
      kToken, kBody.size(), kBody);
  return whole.substr(sent.size());
}

TEST_F(TightLimits, RoomIsMadeByTheConnectionLeastLikelyToBringTheToken) {
  const int port = shell_->port();
  const std::string call = rest_of_call("", port);
  const std::string begun_with_token = call.substr(0, call.find("Content-Length"));
  const struct {
    std::string_view name;
    std::string kept_sent;    // what the connection that must stay has sent before the others come
    std::string others_sent;  // what each of the eight that come after it sends, and then nothing
  } cases[] = {
      // A browser opens a connection ahead of its request: it stays while heads without the token come.
      {"quiet among begun heads", "", std::string(kPartialHead)},
      {"begun with the token among begun heads", begun_with_token, std::string(kPartialHead)},
      {"begun with the token among quiet ones", begun_with_token, ""},
      {"quiet among quiet ones", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection kept(port);
    kept.send(c.kept_sent);
    // Accepted in order: the kept one is waiting once a later call has been answered.
    ASSERT_EQ(invoke("echo_cancellation_supported")["value"], true);
    std::vector<std::unique_ptr<RawConnection>> others;
    for (int i = 0; i < 8; ++i) {
      others.push_back(std::make_unique<RawConnection>(port));
      others.back()->send(c.others_sent);
      ASSERT_EQ(invoke("echo_cancellation_supported")["value"], true);
    }
    // Three may wait, the kept one among them, so six of the others at least have made room (the calls
    // between them may have taken the place of more).
    if (!c.others_sent.empty()) {
      // Begun heads without the token: the oldest go, answered.
      for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(others[i]->read_to_end().starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << i;
    } else {
      // Quiet ones: the youngest go, unanswered; the first has had its time and may yet be a page's.
      EXPECT_TRUE(others[0]->quiet_and_open());
      int gone = 0;
      for (int i = 1; i < 8; ++i)
        if (!others[i]->quiet_and_open()) {
          EXPECT_EQ(others[i]->read_to_end(), "") << i;
          ++gone;
        }
      EXPECT_GE(gone, 6);
    }
    kept.send(rest_of_call(c.kept_sent, port));
    const std::string answer = kept.read_some();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  }
}

class ShortKeepAlive : public HeadlessFixture {
 protected:
  void adjust(Options& options) override {
    options.connection_keep_alive = std::chrono::seconds(1);
    options.request_deadline = std::chrono::milliseconds(1000);
  }
};

// A client keeps a connection for as long as the answer said and may send on it a little later than that (its
// timer late in a busy process): the request is answered, not met by a connection closing under it. Each
// request has its deadline from its own first byte, not from the answer before it.
TEST_F(ShortKeepAlive, AKeptConnectionTakesARequestLaterThanItsClientWasTold) {
  const auto call = [this](RawConnection& connection) {
    connection.send(rest_of_call("", shell_->port()));
    std::string answer;
    while (answer.find("{\"ok\":true,\"value\":true}") == std::string::npos) {
      const std::string part = connection.read_some();
      if (part.empty()) break;
      answer += part;
    }
    return answer;
  };
  RawConnection kept(shell_->port());
  for (int gap_ms : {0, 1400}) {
    SCOPED_TRACE(gap_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    const std::string answer = call(kept);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("Keep-Alive: timeout=1"), std::string::npos) << answer;
  }
  // Left alone past twice the time it was told, the connection ends without a word.
  RawConnection idle(shell_->port());
  ASSERT_TRUE(call(idle).starts_with("HTTP/1.1 200 OK\r\n"));
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(idle.read_to_end(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(1900));
}

// Six hundred clients without the token that connect again as soon as they are closed, each sending the start
// of a head at once: thousands of connections a second, each refused within a fraction of one.
class Churn {
 public:
  Churn(int port, std::size_t count) : port_(port), fds_(count, -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Churn() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  std::size_t connects() const { return connects_; }

 private:
  int connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ++connects_;
    return fd;
  }
  void run() {
    std::vector<bool> sent(fds_.size(), false);
    for (auto& fd : fds_) fd = connect();
    std::vector<pollfd> polled(fds_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i)
        polled[i] = {fds_[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0};
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (polled[i].revents == 0) continue;
        if (!sent[i] && (polled[i].revents & POLLOUT)) {
          sent[i] = ::send(fds_[i], kPartialHead.data(), kPartialHead.size(), MSG_NOSIGNAL) > 0;
          if (sent[i]) continue;
        }
        ::close(fds_[i]);  // answered, closed or failed: again at once
        fds_[i] = connect();
        sent[i] = false;
      }
    }
  }

  const int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> connects_ = 0;
  std::thread thread_;
};

TEST_F(HeadlessFixture, ACallWhoseHeadComesLateIsAnsweredWhileClientsWithoutTheTokenChurn) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);

  Churn churn(shell_->port(), 600);
  // Until they churn: more connections than clients, so each has been refused at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (churn.connects() < 2400 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(churn.connects(), 2400u) << "the clients never churned";
  // A connection opened ahead of its call, the call coming this much later.
  for (int late_ms : {0, 200, 500, 1000}) {
    SCOPED_TRACE(late_ms);
    const std::size_t connects_before = churn.connects();
    RawConnection call(shell_->port());
    const auto opened = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
    // The longer waits last until every client has been refused once more, however slow this machine churns;
    // short of the head deadline, which would rightly end the call's connection.
    if (late_ms >= 500)
      while (churn.connects() - connects_before <= 600u &&
             std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(2500))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    call.send(rest_of_call("", shell_->port()));
    const std::string answer = call.read_some();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    if (late_ms >= 500) {
      EXPECT_GT(churn.connects() - connects_before, 600u) << "the churn stopped meanwhile";
    }
  }
}

// Five hundred and twenty clients without the token, each sending a byte of a head a second and connecting
// again as soon as it finds its connection closed, as a tool that holds a server's connections does.
class SlowClients {
 public:
  SlowClients(int port, std::size_t count) : port_(port), clients_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (auto& client : clients_)
      if (client.fd >= 0) ::close(client.fd);
  }
  std::size_t connects() const { return connects_; }
  // Closed by the server: answered 408 or 503, or, having sent nothing yet, without an answer.
  std::size_t cut_off() const { return cut_off_; }

 private:
  struct Client {
    int fd = -1;
    std::size_t sent = 0;
  };
  void connect(Client& client) {
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    client.sent = 0;
    ++connects_;
  }
  void run() {
    for (auto& client : clients_) connect(client);
    while (!stop_) {
      for (auto& client : clients_) {
        char buffer[512];
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) || n > 0) {
          if (n >= 0) ++cut_off_;
          ::close(client.fd);
          connect(client);
          continue;
        }
        const char byte = kPartialHead[client.sent % kPartialHead.size()];
        if (::send(client.fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) ++client.sent;
      }
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const int port_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> connects_ = 0;
  std::atomic<std::size_t> cut_off_ = 0;
  std::thread thread_;
};

TEST_F(HeadlessFixture, CallsAreAnsweredWhileHundredsOfSlowClientsWithoutTheTokenReconnect) {
  // Their sockets and the server's live in this one process.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);

  SlowClients slow(shell_->port(), 520);
  // Until the first of them has been cut off and come back, the calls below meet every kind of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (slow.cut_off() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(slow.cut_off(), 0u) << "no slow client was ever cut off";
  int answered = 0;
  for (int i = 0; i < 100; ++i) {
    auto result = client().Post("/ipc/invoke", auth(), R"({"cmd":"echo_cancellation_supported"})", "application/json");
    if (result && result->status == 200) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answered, 100);
  EXPECT_GT(slow.connects(), 520u);
}

TEST_F(HeadlessFixture, ABodyLabelledAsAFormIsReadLikeAnyOther) {
  const std::string text(20'000, 'x');
  const std::string body = Json{{"cmd", "echo_args"}, {"args", {{"text", text}}}}.dump();
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", ""}) {
    SCOPED_TRACE(type);
    auto result = client().Post("/ipc/invoke", auth(), body, type);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body.substr(0, 200);
    EXPECT_EQ(Json::parse(result->body, nullptr, false), (Json{{"ok", true}, {"value", {{"text", text}}}}));
  }
}

TEST_F(HeadlessFixture, ASecondShellCannotShareTheFixedPort) {
  Options second;
  second.token = kToken;
  second.port = shell_->port();
  second.assets = &test_sites::site_assets();
  try {
    HeadlessShell other(second);
    ADD_FAILURE() << "a second shell listens on the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the headless shell cannot listen on 127.0.0.1:" + std::to_string(shell_->port()) +
                                         " (the port is in use)");
  }
  EXPECT_EQ(invoke("echo_cancellation_supported")["value"], true);
}

}  // namespace
}  // namespace platform::shell::headless
