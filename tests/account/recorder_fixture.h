/*
 * Gives a test the whole desktop app in one process, with a shell, account service, credential
 * store and launcher that record or fake instead of acting. Tests push page events in through
 * page(), which returns once the shell's loop has handled them, and read the outcome from the
 * recorded state. Timed waits move when the test calls advance(). SetUp() puts the fixture's clock
 * and the service's addresses into process-wide settings, so TearDown() first ends the waiting
 * tasks and the loop, then puts those settings back.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/desktop_session.h"
#include "account/modules.h"
#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "core/clock.h"
#include "core/clock_sleepers.h"
#include "core/json.h"
#include "core/log.h"
#include "core/runtime.h"
#include "fakes/account_service.h"
#include "fakes/temp_home.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"
#include "platform/launcher/recording_launcher.h"
#include "platform/shell/headless/headless_shell.h"
#include "platform/shell/headless/requests.h"

namespace account_test {

using core::Json;
using namespace std::chrono_literals;

// The module views and the desktop session on the headless shell's recorder, in process: the shell's loop
// runs on a thread of its own, the fake account service stands on its loopback addresses, and every wait of
// the modules and the session reads a clock the test moves.
class RecorderTest : public ::testing::Test {
 public:
  // The environment names the fake service's addresses and is set before the shell and the app
  // exist. The store's cache and the module state belong to the process, so an earlier test may
  // have filled them.
  void SetUp() override {
    home_ = fakes::make_temp_home("pvln-recorder");
    for (const auto& [name, value] : service_.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    platform::kv_store::reset_cache();
    reset_module_state();
    parvolen::modules::set_clock(clock_);
    parvolen::desktop_session::set_clock(clock_);

    platform::shell::headless::Options options;
    options.token = "t";
    options.url_file = home_ / "headless-url";
    shell_ = std::make_unique<platform::shell::headless::HeadlessShell>(options);
    platform::shell::WindowOptions main;
    main.label = "main";
    main.width = 1100;
    main.height = 800;
    ASSERT_TRUE(shell_->create_window(main));
    runtime_ = std::make_unique<core::Runtime>(4);
    app_ = std::make_unique<app::AppHandle>(*shell_, *runtime_);
    app_->states().manage<platform::credentials::CredentialStore>(secrets_);
    app_->states().manage<platform::launcher::Launcher>(launcher_);
    // The loop starts with the window made and both states registered, so that no handler on it
    // meets a half-built app.
    loop_ = std::thread([this] { shell_->run(); });
    badge_listener_ = shell_->listen("parvolen-module-badges", [this](const Json& payload) {
      std::lock_guard lock(badges_mutex_);
      badge_events_.push_back(payload);
    });
  }

  void TearDown() override {
    // Every task of the modules ends once its view is gone and its waits have run out on the clock.
    for (auto module : parvolen::modules::kAll)
      (void)shell_->close_webview(std::string(parvolen::modules::label(module)));
    (void)shell_->close_webview(parvolen::desktop_session::kHandoffLabel);
    // A task can wake, work and sleep again, so one empty look proves little. Each round moves the
    // clock a minute and looks up to 100 ms for a sleeper; finding one sets the count back to 0,
    // and three empty rounds in a row end the loop.
    for (int quiet = 0; quiet < 3;) {
      clock_.advance(60s);
      quiet = core::wait_for_sleepers(clock_, 1, 100ms) ? 0 : quiet + 1;
    }
    shell_->unlisten(badge_listener_);
    shell_->request_exit(0);
    // The join comes before the resets because the loop runs inside shell_, and shell_ goes last
    // because app_ was built on it.
    loop_.join();
    runtime_.reset();
    app_.reset();
    shell_.reset();
    parvolen::modules::set_clock(core::system_clock());
    parvolen::desktop_session::set_clock(core::system_clock());
    reset_module_state();
    for (const auto& [name, value] : service_.environment()) ::unsetenv(name.c_str());
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(home_);
  }

  // The state outlives a fixture, so a field added to it needs a line here. No lock is taken: both
  // calls fall outside the loop's life, before its thread starts and after the join.
  static void reset_module_state() {
    auto& s = parvolen::modules::state();
    s.ready.clear();
    s.wanted.reset();
    s.pending_path.clear();
    s.on_login_page.clear();
    s.login_retries.clear();
    s.badges = {};
    s.recent_notifications.clear();
    s.web_session_ready = false;
    s.web_apps_reported = false;
    s.dark_theme = false;
    s.silent_restore_tried = false;
    s.silent_restore_running = false;
  }

  // Page events reach the views' handlers on the shell's loop; settle() returns once those sent before it ran.
  void page(std::vector<platform::shell::headless::PageEvent> events) {
    platform::shell::headless::Script script;
    script.page_events = std::move(events);
    shell_->apply_script(std::move(script));
    settle();
  }
  void finished(const std::string& label, const std::string& url) { page({{label, "finished", url, "", ""}}); }
  void title(const std::string& label, const std::string& text) { page({{label, "title", "", text, ""}}); }
  void settle() {
    // The promise is captured by reference, which holds because the wait does not return before
    // the posted function has set it. On the loop's own thread this would block the loop that has
    // to run that function.
    std::promise<void> ran;
    shell_->post([&ran] { ran.set_value(); });
    ran.get_future().wait();
  }

  Json recorded() const { return shell_->recorded_state(); }
  Json view(const std::string& label) const { return recorded()["webviews"].value(label, Json()); }
  bool has_view(const std::string& label) const { return shell_->has_webview(label); }
  std::string url_of(const std::string& label) const { return shell_->webview_url(label).value_or(""); }
  Json notifications() const { return recorded()["notifications"]; }
  std::vector<Json> badge_events() {
    std::lock_guard lock(badges_mutex_);
    return badge_events_;
  }

  // Moves the clock once `count` waits sleep on it, so that none of them starts after the move.
  void advance(std::chrono::milliseconds by, std::size_t count = 1) {
    // A failed assertion leaves just this function: the calling test goes on, with the clock
    // unmoved.
    ASSERT_TRUE(core::wait_for_sleepers(clock_, count)) << "nothing waits on the clock";
    clock_.advance(by);
  }

  template <class Condition>
  static bool eventually(Condition condition, std::chrono::milliseconds timeout = 20s) {
    // Measured in real time, since clock_ stands still while this polls. The condition is tried
    // before the deadline, so even a timeout of zero tests it once.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::string workspace() { return service_.workspace().origin(); }
  // The path must bring no query of its own: /calendar becomes the workspace's origin plus
  // /calendar?shell=desktop.
  std::string module_url(const std::string& path) { return workspace() + path + "?shell=desktop"; }
  std::string sign_in_page() { return service_.sign_in().origin() + "/realms/parvolen/login"; }

  std::filesystem::path home_;
  fakes::AccountService service_;
  core::ManualClock clock_{std::chrono::system_clock::now()};
  std::shared_ptr<platform::credentials::MemoryStore> secrets_ = std::make_shared<platform::credentials::MemoryStore>();
  std::shared_ptr<platform::launcher::RecordingLauncher> launcher_ =
      std::make_shared<platform::launcher::RecordingLauncher>();
  std::unique_ptr<platform::shell::headless::HeadlessShell> shell_;
  std::unique_ptr<core::Runtime> runtime_;
  std::unique_ptr<app::AppHandle> app_;
  std::thread loop_;
  core::log::CaptureSink log_;

 private:
  std::uint64_t badge_listener_ = 0;
  std::mutex badges_mutex_;
  std::vector<Json> badge_events_;
};

}  // namespace account_test
