#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <mutex>
#include <string>

#include "account/commands.h"
#include "account/credentials.h"
#include "account/desktop_session.h"
#include "account/module_commands.h"
#include "account/module_views.h"
#include "account/modules.h"
#include "account/scheduler.h"
#include "account/sign_in.h"
#include "app/dispatcher.h"
#include "recorder_fixture.h"

// The two commands that end the desktop session's road, through the dispatcher on the headless recorder:
// the web sign-in (stored session, browser, login window) and the disconnect on a clock the test moves.
namespace account_test {
namespace {

namespace modules = parvolen::modules;
using fakes::AccountService;
using fakes::Answer;
using parvolen::scheduler::SCHEDULER;

class SessionCommands : public RecorderTest {
 protected:
  void SetUp() override {
    ::setenv(platform::launcher::kTestBrowserVariable, PVLN_SOURCE_DIR "/tests/fakes/helpers/curl_browser.sh", 1);
    RecorderTest::SetUp();
    dispatcher_ = std::make_unique<app::Dispatcher>(
        *app_, [this](std::function<void()> task) { runtime_->spawn_blocking(std::move(task)); });
    parvolen::commands::register_parvolen_commands(*dispatcher_);
    modules::register_module_commands(*dispatcher_);
  }
  void TearDown() override {
    {
      std::lock_guard slot(SCHEDULER.mutex);
      parvolen::scheduler::stop_registered(SCHEDULER);
    }
    dispatcher_.reset();
    RecorderTest::TearDown();
    ::unsetenv(platform::launcher::kTestBrowserVariable);
  }
  std::future<app::CommandResult> call(const std::string& name) {
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    platform::shell::Invoke invoke{name, Json::object(), "main",
                                   [answer](app::CommandResult result) { answer->set_value(std::move(result)); }};
    EXPECT_TRUE(dispatcher_->dispatch_command(std::move(invoke))) << name;
    return future;
  }
  // The calendar left on the sign-in page after its one silent restore, so the badges ask for a web sign-in.
  void create_waiting_calendar() {
    modules::state().silent_restore_tried = true;
    ASSERT_TRUE(modules::create_module_webview(*app_, modules::Module::calendar, {220, 64, 800, 600, 0}));
    finished("module-calendar", sign_in_page());
    ASSERT_TRUE(modules::state().badges_copy().needs_web_login);
  }
  bool scheduler_registered() {
    std::lock_guard slot(SCHEDULER.mutex);
    return SCHEDULER.scheduler != nullptr;
  }

  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(SessionCommands, AStoredSessionSignsThePagesInWithoutBrowserOrWindow) {
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-1"));
  create_waiting_calendar();
  auto signing = call("parvolen_web_sign_in");
  ASSERT_TRUE(eventually([&] { return has_view(parvolen::desktop_session::kHandoffLabel); }));
  EXPECT_FALSE(shell_->has_window(parvolen::sign_in::kLoginLabel));
  page({{parvolen::desktop_session::kHandoffLabel, "navigate", "parvolen-desktop://auth/handoff?done=1", "", ""}});
  ASSERT_EQ(signing.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(signing.get(), app::CommandResult(Json(nullptr)));
  EXPECT_TRUE(launcher_->launches().empty()) << "no browser";
  EXPECT_EQ(service_.sign_in().count(AccountService::kAuthorize), 0u);
  EXPECT_FALSE(shell_->has_window(parvolen::sign_in::kLoginLabel)) << "no login window";
  // The page left on the sign-in page loads its module again.
  ASSERT_TRUE(eventually([&] { return url_of("module-calendar") == module_url("/calendar"); }));
  EXPECT_FALSE(modules::state().badges_copy().needs_web_login);
}

// The address is shown to open by hand, so an opener that fails is no answer: the sign-in waits until Cancel.
TEST_F(SessionCommands, ABrowserThatCannotBeOpenedLeavesTheSignInWaitingAndNoWindowOpens) {
  launcher_->fail_next("no browser here");
  std::vector<Json> told;
  std::mutex told_mutex;
  const auto listener = shell_->listen(parvolen::desktop_session::kSignInWaitingEvent, [&](const Json& payload) {
    std::lock_guard lock(told_mutex);
    told.push_back(payload);
  });
  auto signing = call("parvolen_web_sign_in");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(told_mutex);
    return !told.empty();
  }));
  EXPECT_EQ(signing.wait_for(200ms), std::future_status::timeout);
  parvolen::desktop_session::cancel_sign_ins();
  ASSERT_EQ(signing.wait_for(20s), std::future_status::ready);
  shell_->unlisten(listener);
  EXPECT_EQ(signing.get(), app::CommandResult(std::unexpected(std::string("Sign-in was cancelled"))));
  EXPECT_EQ(service_.sign_in().count(AccountService::kAuthorize), 1u) << "the probe only";
  EXPECT_FALSE(shell_->has_window(parvolen::sign_in::kLoginLabel));
  EXPECT_TRUE(recorded()["windows"].value(parvolen::sign_in::kLoginLabel, Json()).is_null())
      << "the login window was never made";
}

TEST_F(SessionCommands, DisconnectOnASilentSignInHostEndsAtEightSecondsWithEverythingCleared) {
  ASSERT_TRUE(parvolen::credentials::save_credentials(*app_, {"key-1", "user-1", std::nullopt, std::nullopt}));
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-1"));
  ASSERT_EQ(call("parvolen_start_scheduler").get(), app::CommandResult(Json(nullptr)));
  ASSERT_TRUE(scheduler_registered());
  modules::state().web_session_ready = true;
  ASSERT_TRUE(modules::create_module_webview(*app_, modules::Module::calendar, {220, 64, 800, 600, 0}));
  modules::update_badges(*app_, [](modules::ModuleBadges& b) {
    b.inbox = 3;
    b.chat_available = true;
  });
  Answer silent;
  silent.silent = true;
  service_.sign_in().answer(AccountService::kToken, silent);

  auto disconnecting = call("parvolen_disconnect");
  ASSERT_TRUE(service_.sign_in().wait_for(AccountService::kToken, 1));
  if (SCHEDULER.mutex.try_lock()) {
    SCHEDULER.mutex.unlock();
    ADD_FAILURE() << "the scheduler's slot is held through the sign-out";
  }
  clock_.advance(7999ms);
  EXPECT_NE(disconnecting.wait_for(50ms), std::future_status::ready) << "not before 8 seconds";
  clock_.advance(1ms);
  ASSERT_EQ(disconnecting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(disconnecting.get(), app::CommandResult(Json(nullptr)));
  service_.sign_in().release();

  EXPECT_TRUE(log_.contains("Desktop sign-out timed out; signing out locally"));
  EXPECT_TRUE(log_.contains("parvolen disconnected and scheduler stopped"));
  auto credentials = parvolen::credentials::load_credentials(*app_);
  ASSERT_TRUE(credentials);
  EXPECT_FALSE(credentials->has_value());
  EXPECT_FALSE(parvolen::credentials::load_desktop_refresh_token(*app_));
  EXPECT_FALSE(has_view("module-calendar"));
  EXPECT_GE(recorded()["remote_data_cleared"].get<int>(), 1);
  EXPECT_FALSE(scheduler_registered());
  EXPECT_EQ(badge_events().back(), modules::ModuleBadges{}.to_json()) << "the reset badges are published";
  EXPECT_TRUE(recorded()["badge"].is_null());
}

}  // namespace
}  // namespace account_test
