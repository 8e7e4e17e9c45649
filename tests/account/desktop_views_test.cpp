// The sign-in and a workspace module in the real desktop shell (GTK and WebKitGTK) on the test session's
// X server, against the fake account service: run inside scripts/with-services (Xvfb, D-Bus, dunst).
#include <glib.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "account/desktop_session.h"
#include "account/module_loop.h"
#include "account/module_views.h"
#include "account/modules.h"
#include "account/sign_in.h"
#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "fakes/account_service.h"
#include "fakes/loopback_server.h"
#include "fakes/main_loop.h"
#include "fakes/temp_home.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"
#include "platform/launcher/recording_launcher.h"
#include "platform/shell/gtk/gtk_shell.h"

namespace account_desktop_test {
const platform::shell::AssetTable& page_assets();
}

namespace {

using core::Json;
using fakes::AccountService;
using namespace std::chrono_literals;
namespace modules = parvolen::modules;

// What a program printed, or "" when it could not run.
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

// Every notification dunst has seen: waiting, on screen and in its history.
int notices_seen() {
  const std::string counts = output_of("dunstctl count 2>/dev/null");
  int total = 0;
  const std::regex number(R"(:\s*(\d+))");
  for (auto it = std::sregex_iterator(counts.begin(), counts.end(), number); it != std::sregex_iterator(); ++it)
    total += std::stoi((*it)[1]);
  return total;
}

class DesktopViews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run inside scripts/with-services";
    home_ = fakes::make_temp_home("pvln-desktop-views", {"home", "data", "config", "cache"});
    for (const auto& [name, value] : service_.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv(platform::launcher::kTestBrowserVariable, PVLN_SOURCE_DIR "/tests/fakes/helpers/curl_browser.sh", 1);
    platform::kv_store::reset_cache();
    shell_ = platform::shell::make_gtk_shell(account_desktop_test::page_assets());
    ASSERT_TRUE(shell_) << "no display could be opened";
    shell_->set_invoke_handler([](platform::shell::Invoke call) { call.respond(Json(nullptr)); });
    platform::shell::WindowOptions main;
    main.label = "main";
    main.width = 1100;
    main.height = 760;
    ASSERT_TRUE(shell_->create_window(main));
    runtime_ = std::make_unique<core::Runtime>(4);
    app_ = std::make_unique<app::AppHandle>(*shell_, *runtime_);
    app_->states().manage<platform::credentials::CredentialStore>(secrets_);
    app_->states().manage<platform::launcher::Launcher>(launcher_);
    started_notes_ = shell_->listen("parvolen-start-notes", [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      notes_.push_back(payload);
    });
  }

  void TearDown() override {
    if (!shell_) return;
    shell_->unlisten(started_notes_);
    for (auto module : modules::kAll) (void)shell_->close_webview(std::string(modules::label(module)));
    pump(200ms);
    runtime_.reset();
    app_.reset();
    shell_.reset();
    pump(100ms);
    for (const auto& [name, value] : service_.environment()) ::unsetenv(name.c_str());
    ::unsetenv(platform::launcher::kTestBrowserVariable);
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(home_);
  }

  // The shell's loop runs on the test's thread: work of the core runs on the runtime meanwhile.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return pvln::testing::run_until(done, limit);
  }
  void pump(std::chrono::milliseconds duration) { pvln::testing::run_past(duration); }
  template <class T>
  T finish(std::future<T> future) {
    EXPECT_TRUE(pump_until([&] { return future.wait_for(0s) == std::future_status::ready; })) << "no answer";
    return future.get();
  }
  std::vector<Json> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  bool launched(const std::string& url) const {
    for (const auto& launch : launcher_->launches())
      if (launch.argv == std::vector<std::string>{url}) return true;
    return false;
  }
  // The Cookie headers the sign-in host's authorization saw for the workspace's own client.
  std::vector<std::string> web_sign_in_cookies() {
    std::vector<std::string> seen;
    for (const auto& request : service_.sign_in().requests(AccountService::kAuthorize))
      for (const auto& [name, value] : request.query_pairs)
        if (name == "client_id" && value == "web") seen.push_back(request.header("Cookie").value_or(""));
    return seen;
  }

  std::filesystem::path home_;
  AccountService service_;
  std::shared_ptr<platform::credentials::MemoryStore> secrets_ = std::make_shared<platform::credentials::MemoryStore>();
  std::shared_ptr<platform::launcher::RecordingLauncher> launcher_ =
      std::make_shared<platform::launcher::RecordingLauncher>();
  std::unique_ptr<platform::shell::Shell> shell_;
  std::unique_ptr<core::Runtime> runtime_;
  std::unique_ptr<app::AppHandle> app_;
  core::log::CaptureSink log_;
  std::uint64_t started_notes_ = 0;
  std::mutex mutex_;
  std::vector<Json> notes_;
};

TEST_F(DesktopViews, SignInShowsTheCalendarSignedInAndSignOutEndsItsSession) {
  // The browser way: curl plays the browser, the hidden view carries the session over to the pages' store.
  auto key = finish(runtime_->run_blocking([this] { return parvolen::sign_in::sign_in(*app_); }));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "pat-1");
  EXPECT_TRUE(log_.contains("Handed the parvolen login to the app's web pages"));
  EXPECT_EQ(service_.sign_in().count(AccountService::kHandoffPage), 1u);

  // The calendar: the web application's own sign-in round finds the handed-over session cookie.
  modules::state().set_wanted(modules::Module::calendar);
  auto made = finish(runtime_->run_blocking([this] {
    return modules::create_module_webview(*app_, modules::Module::calendar, {0, 0, 1100, 760, 0});
  }));
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(pump_until([&] { return log_.contains("parvolen Calendar is ready"); })) << "the page never signalled";
  ASSERT_FALSE(web_sign_in_cookies().empty());
  EXPECT_NE(web_sign_in_cookies().front().find("parvolen_session=s1"), std::string::npos);
  const auto pages = service_.workspace().requests(AccountService::kCalendarPage);
  ASSERT_FALSE(pages.empty());
  EXPECT_NE(pages.back().header("Cookie").value_or("").find("parvolen_workspace=w1"), std::string::npos);
  EXPECT_EQ(pages.back().header("User-Agent"), std::string(parvolen::desktop_session::kUserAgent));

  // The page's own script asks for notes on a meeting and sends a notification through the bridge.
  const int notices_before = notices_seen();
  ASSERT_TRUE(pump_until([&] { return !notes().empty(); }));
  EXPECT_EQ(notes().front()["title"], "Weekly");
  EXPECT_EQ(notes().front()["attendeeNames"], Json::array({"Ana"}));
  EXPECT_TRUE(pump_until([&] { return launched("https://meet.example/weekly"); }));
  if (!output_of("command -v dunstctl").empty()) {
    EXPECT_TRUE(pump_until([&] { return notices_seen() > notices_before; }, 20s)) << "no notice reached dunst";
  }
  const std::string shot = std::string(PVLN_BINARY_DIR) + "/parvolen-desktop-calendar.png";
  EXPECT_EQ(std::system(("import -window root " + shot).c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(shot), 0u);

  // Sign-out ends the session at the sign-in host and clears the pages' store: a page opened afterwards
  // reaches the sign-in host without it.
  auto signed_out = finish(runtime_->run_blocking([this] {
    parvolen::desktop_session::sign_out(*app_);
    modules::sign_out_modules(*app_);
    return true;
  }));
  EXPECT_TRUE(signed_out);
  EXPECT_EQ(service_.sign_in().count(AccountService::kLogout), 1u);
  EXPECT_FALSE(shell_->has_webview("module-calendar"));
  const std::size_t rounds = web_sign_in_cookies().size();
  made = finish(runtime_->run_blocking([this] {
    return modules::create_module_webview(*app_, modules::Module::inbox, {0, 0, 1100, 760, 0});
  }));
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(pump_until([&] { return web_sign_in_cookies().size() > rounds; }));
  EXPECT_EQ(web_sign_in_cookies().back().find("parvolen_session"), std::string::npos) << web_sign_in_cookies().back();
  EXPECT_TRUE(pump_until([&] { return log_.contains("parvolen Inbox loaded 127.0.0.3/realms/parvolen/login"); }));
}

// A page of another loopback host in a module view: the injected bridge serves it as any page, but what it
// asks for, a notification that would look like the application's own among it, reaches nobody.
TEST_F(DesktopViews, APageOfAnotherHostInAModuleViewRaisesNoNotification) {
  fakes::LoopbackServer foreign(
      [](httplib::Server& server) {
        server.Get("/calendar", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(
              "<!doctype html><title>Calendar</title><body><script>"
              "new Notification('parvolen security', {body: 'Your session expired, sign in again at evil.example'});"
              "window.parvolenDesktop.startNotes({title: 'Forged'});"
              "</script></body>",
              "text/html");
        });
      },
      "127.0.0.9");
  auto made = finish(runtime_->run_blocking([this] {
    return modules::create_module_webview(*app_, modules::Module::calendar, {0, 0, 1100, 760, 0});
  }));
  ASSERT_TRUE(made) << made.error();
  const int notices_before = notices_seen();
  // The view's own first page comes first: a load asked for while it still arrives is lost on a slow machine.
  ASSERT_TRUE(pump_until([&] { return log_.contains("parvolen Calendar loaded"); }));
  shell_->load_webview_url("module-calendar", foreign.url("/calendar"));
  // The page's title signal is put back after 50 ms and a loaded machine can show the view only the title after
  // it; the desktop then finds the calls in its drain every two seconds, as here.
  auto drained = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] {
    if (std::chrono::steady_clock::now() - drained >= 2s) {
      modules::drain_notifications(*app_);
      drained = std::chrono::steady_clock::now();
    }
    return log_.contains("Ignored 1 desktop call(s) from 127.0.0.9");
  })) << "no drain";
  EXPECT_TRUE(log_.contains("Ignored 1 desktop notification(s) from 127.0.0.9"));
  pump(1s);  // a notification shown after all would have reached dunst by now
  EXPECT_TRUE(notes().empty());
  if (!output_of("command -v dunstctl").empty()) {
    EXPECT_EQ(notices_seen(), notices_before);
  }
}

}  // namespace
