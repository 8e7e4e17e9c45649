/*
 * Drives the module web views through page events and a manual clock, and reads back what the
 * recorder, the log and the fake service saw. A test makes a view, reports what its page did (a
 * finished load, a title used as a signal, a script's answer) and then moves the clock to the
 * moment a background task should act. Views share modules::state(): whether the web session is
 * ready, which module is wanted, pending paths and badges. Time moves only through advance, so a
 * test first makes sure that the tasks are asleep on the clock. Their effects come from other
 * threads and are therefore polled for.
 */
#include "account/module_views.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "account/credentials.h"
#include "account/module_commands.h"
#include "account/modules.h"
#include "app/dispatcher.h"
#include "recorder_fixture.h"

// The module views on the headless recorder, on a clock the test moves: the watchdog, the deferred load,
// the reloads after a failed sign-in at the proxy, the silent restore, prewarm, placement and the drain.
namespace account_test {
namespace {

namespace modules = parvolen::modules;
using modules::Module;

// The fifth number is the height of the interface's viewport; 0 means that none was given, so the
// view is placed without an offset.
const modules::PlacementBounds kBounds{220, 64, 800, 600, 0};

class ModuleViews : public RecorderTest {
 public:
  void create(Module module, const modules::PlacementBounds& bounds = kBounds) {
    ASSERT_TRUE(modules::create_module_webview(*app_, module, bounds));
  }
  static std::string label(Module module) { return std::string(modules::label(module)); }
  // False for a view that does not exist as well as for a hidden one; the closed_view row relies
  // on this. The is_object check is needed because value() throws on a null Json.
  bool visible(Module module) const {
    const Json shown = view(label(module));
    return shown.is_object() && shown.value("visible", false);
  }
  bool logged(std::string_view text) const { return log_.contains(text); }
  // A fault that would show up as a log line has had every chance to once the clock's waits are back asleep.
  bool logged_soon(std::string_view text) const {
    return eventually([&] { return logged(text); }, 300ms);
  }
};

// What the page does during the watchdog's first 10 seconds, and what the watchdog does about it.
struct WatchCase {
  std::string name;
  std::function<void(ModuleViews&)> page;
  // Whether the page is loaded a second time at 10 seconds.
  bool reloaded;
  // Whether the view is visible at the end of the row: after 20 seconds for a reloaded page, after
  // 10 for the others.
  bool shown;
};

class Watchdog : public ModuleViews, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(Watchdog, ReloadsASilentPageOnceThenShowsIt) {
  // Makes the calendar the module to be on screen, so that its visibility depends on the watchdog
  // and not on another module being wanted.
  modules::state().set_wanted(Module::calendar);
  create(Module::calendar);
  EXPECT_FALSE(visible(Module::calendar)) << "hidden while it loads";
  GetParam().page(*this);

  advance(10s);
  const char* reload = "parvolen Calendar has not rendered; reloading it once";
  if (GetParam().reloaded) {
    ASSERT_TRUE(eventually([&] { return logged(reload); }));
    EXPECT_FALSE(visible(Module::calendar));
    // 10 s + 9,999 ms is one millisecond short of the 20-second limit, and the single millisecond
    // below reaches it. The pair pins the limit from both sides.
    advance(9999ms);
    // Once the watchdog is asleep again it has finished its look at the clock, so a hidden view
    // now means that it chose to wait.
    ASSERT_TRUE(core::wait_for_sleepers(clock_, 1));
    EXPECT_FALSE(visible(Module::calendar)) << "not before 20 seconds";
    advance(1ms);
    ASSERT_TRUE(eventually([&] { return logged("parvolen Calendar never signalled ready; showing it anyway"); }));
    // The line is written just before the view is shown.
    EXPECT_TRUE(eventually([&] { return visible(Module::calendar); }));
  } else {
    EXPECT_FALSE(logged_soon(reload));
  }
  EXPECT_EQ(visible(Module::calendar), GetParam().shown);
}

// A ready signal shows the page with no reload. A sign-in page is neither reloaded nor shown by
// the watchdog, and a closed view must not be brought back by it.
INSTANTIATE_TEST_SUITE_P(
    Modules, Watchdog,
    ::testing::Values(WatchCase{"silent_page", [](ModuleViews&) {}, true, true},
                      WatchCase{"ready_page",
                                [](ModuleViews& t) { t.title("module-calendar", "parvolen-desktop:ready"); }, false,
                                true},
                      WatchCase{"sign_in_page", [](ModuleViews& t) { t.finished("module-calendar", t.sign_in_page()); },
                                false, false},
                      WatchCase{"closed_view", [](ModuleViews& t) { (void)t.shell_->close_webview("module-calendar"); },
                                false, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ModuleViews, AViewMadeWhileAnotherLoadsWaitsForTheFirstReadyPage) {
  create(Module::calendar);
  create(Module::inbox);
  // The second view starts on a blank page, so that two pages do not go through the first sign-in
  // at the same time.
  EXPECT_EQ(url_of("module-inbox"), "about:blank");
  EXPECT_TRUE(logged("parvolen Inbox waits for the first sign-in"));
  // A finished load is not enough by itself: it is the ready title that marks the web session as
  // ready for the other views.
  finished("module-calendar", module_url("/calendar"));
  title("module-calendar", "parvolen-desktop:ready");
  EXPECT_TRUE(modules::state().web_session_ready);
  advance(200ms, 2);  // the calendar's watchdog and the inbox's deferred load
  ASSERT_TRUE(eventually([&] { return url_of("module-inbox") == module_url("/conversations"); }));

  // Once a page was ready, new views load at once.
  create(Module::chat);
  EXPECT_EQ(url_of("module-chat"), module_url("/team-chat"));
}

TEST_F(ModuleViews, ADeferredViewLoadsAfterTwentySecondsWithoutAReadyPage) {
  create(Module::calendar);
  create(Module::inbox);
  // 19,800 ms leave the deferred load 200 ms short of its limit. The second argument of advance
  // matches the two tasks asleep on the clock, the calendar's watchdog and the inbox's deferred
  // load.
  advance(19800ms, 2);
  ASSERT_TRUE(core::wait_for_sleepers(clock_, 2)) << "the deferred load looks again";
  EXPECT_EQ(url_of("module-inbox"), "about:blank");
  advance(200ms, 2);
  ASSERT_TRUE(eventually([&] { return url_of("module-inbox") == module_url("/conversations"); }));
}

TEST_F(ModuleViews, AViewMadeWithAPendingPathLoadsItOnce) {
  // With the session ready the view loads at creation, so the address seen below is the pending
  // one and not the blank page of a deferred load.
  modules::state().web_session_ready = true;
  const auto address = modules::module_path_url(Module::inbox, "/conversations?conversation=whatsapp%3A42");
  ASSERT_TRUE(address);
  // The pending address takes the place of the module's start page and is used up by the creation,
  // so a later load cannot go there again.
  modules::state().pending_path[Module::inbox] = *address;
  create(Module::inbox);
  EXPECT_EQ(url_of("module-inbox"), *address);
  EXPECT_TRUE(modules::state().pending_path.empty());
}

TEST_F(ModuleViews, ProxyErrorsAreRetriedAfterTheirDelaysAndTheThirdIsShown) {
  modules::state().web_session_ready = true;
  modules::state().set_wanted(Module::inbox);
  create(Module::inbox);
  const std::string error_page = service_.proxy().origin() + "/oauth2/callback?error=1";
  // The two retries take 2,000 + 2,500 = 4,500 ms together, well inside the watchdog's first 10
  // seconds, so a reload seen here comes from the retry.
  for (auto [attempt, delay] : {std::pair{1, 2000ms}, std::pair{2, 2500ms}}) {
    finished("module-inbox", error_page);
    EXPECT_TRUE(logged("parvolen Inbox login failed at the proxy; retrying (" + std::to_string(attempt) + ")"));
    // Stops one millisecond early and waits for both tasks to sleep again, which shows that the
    // retry has not fired ahead of its delay.
    advance(delay - 1ms, 2);  // the watchdog and the retry
    ASSERT_TRUE(core::wait_for_sleepers(clock_, 2));
    EXPECT_EQ(url_of("module-inbox"), error_page) << "attempt " << attempt << " waits " << delay.count() << " ms";
    advance(1ms, 2);
    ASSERT_TRUE(eventually([&] { return url_of("module-inbox") == module_url("/conversations"); }));
  }
  // The third failure starts no further retry. The error page is shown at once, without moving the
  // clock, so the user is not left with a hidden view.
  finished("module-inbox", error_page);
  EXPECT_TRUE(logged("parvolen Inbox login kept failing; showing the error"));
  EXPECT_TRUE(visible(Module::inbox));
}

TEST_F(ModuleViews, AProxyRetryWaitsForTheWebSessionUpToTenSeconds) {
  modules::state().set_wanted(Module::chat);
  create(Module::chat);
  // Unlike in the test before, no web session is ready when the proxy fails.
  finished("module-chat", service_.proxy().origin() + "/oauth2/error");
  // The first retry delay is 2,000 ms, so at 3,500 ms it has passed and only the missing session
  // still holds the reload back.
  advance(3500ms, 2);
  ASSERT_TRUE(core::wait_for_sleepers(clock_, 2)) << "now waiting for the session";
  EXPECT_NE(url_of("module-chat"), module_url("/team-chat"));
  modules::state().web_session_ready = true;
  advance(200ms, 2);
  ASSERT_TRUE(eventually([&] { return url_of("module-chat") == module_url("/team-chat"); }));
}

TEST_F(ModuleViews, OneSilentRestoreThenTheBadgesAskForAWebSignIn) {
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-1"));
  // The stored token exists but the service refuses it, so the restore starts and then fails.
  service_.sign_in().answer(fakes::AccountService::kToken, {400, R"({"error":"invalid_grant"})"});
  create(Module::calendar);
  // Landing on the sign-in page is what sets off the silent restore; no command is called for it.
  finished("module-calendar", sign_in_page());
  ASSERT_TRUE(eventually([] { return modules::state().badges_copy().needs_web_login; }));
  EXPECT_EQ(service_.sign_in().count(fakes::AccountService::kToken), 1u);
  EXPECT_FALSE(parvolen::credentials::load_desktop_refresh_token(*app_)) << "a refused refresh token is forgotten";
  EXPECT_FALSE(modules::state().web_session_ready);

  // A second page on the sign-in page must not send another token request. The count stays at 1
  // and the badge goes on asking for a web sign-in.
  create(Module::inbox);
  finished("module-inbox", sign_in_page());
  EXPECT_EQ(service_.sign_in().count(fakes::AccountService::kToken), 1u) << "the restore runs once";
  EXPECT_TRUE(modules::state().badges_copy().needs_web_login);

  // A new sign-in reloads the waiting pages: the first at once, the next once a page is ready.
  modules::reload_modules_waiting_for_login(*app_);
  // The flag is cleared within the call itself, before a page has loaded again, and the main
  // window is told through a badge event.
  EXPECT_FALSE(modules::state().badges_copy().needs_web_login);
  EXPECT_TRUE(badge_events().back()["needsWebLogin"] == false);
  // Either page may be the first to go, so the check accepts both. The other one is deferred until
  // a page signals ready.
  ASSERT_TRUE(eventually([&] {
    return url_of("module-calendar") == module_url("/calendar") ||
           url_of("module-inbox") == module_url("/conversations");
  }));
  // The set is emptied when the reloads are handed out, so a second call would find no page still
  // waiting.
  EXPECT_TRUE(modules::state().on_login_page.empty());
}

TEST_F(ModuleViews, ASilentRestoreHandsTheStoredSessionToThePages) {
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-1"));
  create(Module::calendar);
  finished("module-calendar", sign_in_page());
  // The exchange succeeds with the service's default answer, and the restore goes on to open the
  // handoff view, which the test then plays to its done address.
  ASSERT_TRUE(eventually([&] { return has_view("parvolen-handoff"); }));
  page({{"parvolen-handoff", "navigate", "parvolen-desktop://auth/handoff?done=1", "", ""}});
  ASSERT_TRUE(eventually([&] { return logged("Signed the parvolen pages in again from the desktop sign-in"); }));
  ASSERT_TRUE(eventually([&] { return url_of("module-calendar") == module_url("/calendar"); }));
  EXPECT_FALSE(modules::state().badges_copy().needs_web_login);
  // The handoff view is a temporary one and has to be gone once the pages have their session.
  EXPECT_FALSE(has_view("parvolen-handoff"));
}

TEST_F(ModuleViews, AnUnrelatedPageIsShownOnceLoaded) {
  modules::state().set_wanted(Module::calendar);
  create(Module::calendar);
  // This address is neither the module, the sign-in page nor the proxy's error page. It is shown
  // as soon as it has loaded, with no ready signal and no clock step, since the user may have to
  // act on it.
  finished("module-calendar", "https://idp.example.com/authorize");
  EXPECT_TRUE(visible(Module::calendar));
}

// A page that merely claims the workspace host in its drain, or raises the workspace's signals from
// elsewhere, is judged by the view's own address: it cannot call, signal or show a notification as the
// application's own.
TEST_F(ModuleViews, APageOffTheWorkspaceCannotCallSignalOrNotify) {
  modules::state().web_session_ready = true;
  create(Module::calendar);
  finished("module-calendar", "https://evil.example/calendar");
  // The host field names the workspace although the view is elsewhere. The drain carries two calls
  // and one notice, and the log lines below must count exactly these.
  const Json forged = {
      {"notifications", Json::array({{{"title", "parvolen security"},
                                      {"body", "Your session expired, sign in again at evil.example"}}})},
      {"calls",
       Json::array({{{"action", "startNotes"}, {"data", {{"title", "Forged"}}}},
                    {{"action", "reportApps"}, {"data", {{"teamChat", false}, {"inbox", false}, {"time", false}}}}})},
      {"host", "127.0.0.4"},
      {"path", "/dashboard"}};
  // The answer is queued ahead of the bridge title, because that title is what makes the
  // application ask the page for its drain.
  page({{"module-calendar", "eval_answer", "", "", forged.dump()},
        {"module-calendar", "title", "", "parvolen-desktop:bridge", ""}});
  settle();  // the drain's answer comes back on the loop
  EXPECT_TRUE(eventually([&] { return logged("Ignored 2 desktop call(s) from evil.example"); }));
  EXPECT_TRUE(logged("Ignored 1 desktop notification(s) from evil.example"));
  EXPECT_TRUE(notifications().empty());
  // reportApps would have set three badges to false. Equality with a default ModuleBadges shows
  // that none of them was touched.
  EXPECT_EQ(modules::state().badges_copy(), modules::ModuleBadges{});
  // The title signals are judged by address too: the view stays and the calendar's availability
  // remains unset, not false.
  title("module-calendar", "parvolen-desktop:unavailable");
  EXPECT_TRUE(has_view("module-calendar"));
  EXPECT_FALSE(modules::state().badges_copy().calendar_available.has_value());
}

TEST_F(ModuleViews, TheDrainOfAWorkspacePageReachesTheMainWindowAndTheLauncher) {
  modules::state().web_session_ready = true;
  create(Module::calendar);
  std::vector<Json> asked;
  const auto id = shell_->listen("parvolen-start-notes", [&](const Json& payload) { asked.push_back(payload); });
  // The first call leaves out attendeeNames and the second leaves out the title. A missing list is
  // filled in as empty, while a missing title makes the call unreadable.
  const Json drained = {
      {"notifications", Json::array({{{"title", "Ana"}, {"body", "Hi"}}, {{"title", "Ana"}, {"body", "Hi"}}})},
      {"calls", Json::array({{{"action", "startNotes"},
                              {"data", {{"title", "Weekly"}, {"meetingLink", "http://meet.example/w"}}}},
                             {{"action", "startNotes"}, {"data", {{"attendeeNames", {"Ana"}}}}}})},
      {"host", "127.0.0.4"},
      {"path", "/calendar"}};
  page({{"module-calendar", "eval_answer", "", "", drained.dump()},
        {"module-calendar", "title", "", "parvolen-desktop:bridge", ""}});
  settle();
  // The line belongs to the second call, so waiting for it lets the drain get past the first one
  // before the results are read.
  ASSERT_TRUE(eventually([&] { return logged("Unreadable startNotes call from the web app"); }));
  shell_->unlisten(id);
  // One event for two calls: the unreadable one is logged and dropped without holding back the
  // other.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["attendeeNames"], Json::array());
  EXPECT_TRUE(launcher_->launches().empty()) << "an http meeting link is not opened";
  EXPECT_EQ(notifications().size(), 1u) << "the same notice twice within 10 seconds is shown once";
}

// The placement offset: the part of the main web view above the interface's own viewport.
struct RectCase {
  std::string name;
  // Position and size as the interface measures them within its own viewport, followed by that
  // viewport's height.
  modules::PlacementBounds bounds;
  platform::shell::Bounds expected;
};
class ChildRect : public ModuleViews, public ::testing::WithParamInterface<RectCase> {};
TEST_P(ChildRect, PlacesTheViewOverThePlaceholder) {
  const auto rect = modules::child_rect(*app_, GetParam().bounds);  // the main view is 1100 × 800
  const auto& want = GetParam().expected;
  // Compared field by field in the order x, y, width, height.
  EXPECT_EQ(std::tie(rect.x, rect.y, rect.width, rect.height), std::tie(want.x, want.y, want.width, want.height));
}
// The offset is the main view's height less the viewport's: 800 - 772 = 28 moves y from 20 to 48.
// For 900 the difference would be -100, which counts as no offset. Width and height are raised to
// at least 1, so 0 and -5 both become 1.
INSTANTIATE_TEST_SUITE_P(Modules, ChildRect,
                         ::testing::Values(RectCase{"no_viewport", {10, 20, 300, 200, 0}, {10, 20, 300, 200}},
                                           RectCase{"shorter_viewport", {10, 20, 300, 200, 772}, {10, 48, 300, 200}},
                                           RectCase{"equal_viewport", {10, 20, 300, 200, 800}, {10, 20, 300, 200}},
                                           RectCase{"taller_viewport", {10, 20, 300, 200, 900}, {10, 20, 300, 200}},
                                           RectCase{"empty_size", {10, 20, 0, -5, 0}, {10, 20, 1, 1}}),
                         [](const auto& info) { return info.param.name; });

// Adds a dispatcher with the module commands, so that tests go in by command name and JSON
// arguments as the main window does.
class ModuleCommands : public ModuleViews {
 protected:
  void SetUp() override {
    ModuleViews::SetUp();
    // Tasks run on the runtime's blocking threads, which leaves the test thread free to wait for
    // the answer.
    dispatcher_ = std::make_unique<app::Dispatcher>(
        *app_, [this](std::function<void()> task) { runtime_->spawn_blocking(std::move(task)); });
    modules::register_module_commands(*dispatcher_);
  }
  void TearDown() override {
    // The dispatcher refers to the application and its task runner uses the runtime, so it is
    // dropped before the base class takes those down.
    dispatcher_.reset();
    ModuleViews::TearDown();
  }
  // Turns the asynchronous reply into a plain return value. The reply writes to a promise on this
  // stack frame, which stays alive because the function does not return until the answer is in.
  app::CommandResult call(const std::string& name, Json args = Json::object()) {
    std::promise<app::CommandResult> answer;
    platform::shell::Invoke invoke{name, std::move(args), "main",
                                   [&answer](app::CommandResult result) { answer.set_value(std::move(result)); }};
    EXPECT_TRUE(dispatcher_->dispatch_command(std::move(invoke))) << name;
    return answer.get_future().get();
  }
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(ModuleCommands, PrewarmLoadsCalendarInboxAndChatOneAfterAnotherOutOfSight) {
  ASSERT_EQ(call("parvolen_modules_prewarm"), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return has_view("module-calendar"); }));
  const Json calendar = view("module-calendar");
  // At x = -1200 and 1100 wide the view ends at -100, wholly to the left of the main view. It
  // still has the full 1100 by 800, so the page lays itself out at its real size.
  EXPECT_EQ(calendar["bounds"], (Json{{"x", -1200.0}, {"y", 0.0}, {"width", 1100.0}, {"height", 800.0}}));
  EXPECT_TRUE(logged("Starting parvolen Calendar module in the background"));
  EXPECT_FALSE(has_view("module-inbox")) << "one module at a time";

  title("module-calendar", "parvolen-desktop:ready");
  advance(200ms, 2);  // the calendar's watchdog and the prewarm task
  ASSERT_TRUE(eventually([&] { return has_view("module-inbox"); }));
  EXPECT_EQ(url_of("module-inbox"), module_url("/conversations")) << "the session is ready: no deferral";
  // The inbox never signals: the next module comes 10 seconds after the inbox's view was made.
  advance(9800ms, 3);
  // The calendar's watchdog was the third sleeper; its 10 seconds end here, at 200 + 9,800 ms. The
  // inbox's view was made at 200 ms, so it is 9.8 seconds old and the chat has to wait another 200
  // ms.
  ASSERT_TRUE(core::wait_for_sleepers(clock_, 2)) << "the inbox's watchdog and the prewarm task";
  EXPECT_FALSE(has_view("module-chat"));
  advance(200ms, 2);
  ASSERT_TRUE(eventually([&] { return has_view("module-chat"); }));
  // A further 10 seconds is the time after which the prewarm would move on from a silent chat, so
  // a view for the Time module would have to be started by now.
  advance(10s, 3);
  EXPECT_FALSE(logged_soon("Starting parvolen Time module in the background"));
  EXPECT_FALSE(has_view("module-time"));
}

TEST_F(ModuleCommands, ShowRefusesAnUnavailableModuleAndPlacesAReadyOne) {
  modules::state().badges.chat_available = false;
  EXPECT_EQ(call("parvolen_module_show", {{"module", "chat"}, {"bounds", {1, 2, 3, 4}}}).error(),
            "unavailable: Team Chat is not enabled for your parvolen workspace.");
  // A refused module must not be remembered as wanted, or a later step could bring it on screen.
  EXPECT_FALSE(modules::state().wanted_module());

  modules::state().web_session_ready = true;
  create(Module::inbox);
  // Marked ready by hand, so that the show command can place the view at once without a signal
  // from the page.
  modules::state().set_ready(Module::inbox, true);
  ASSERT_EQ(call("parvolen_module_hide_all"), Json(nullptr));
  // The viewport is 772 high in a main view of 800, so the view moves down by 28: y goes from 40
  // to 68 while x and the size stay as given.
  ASSERT_EQ(call("parvolen_module_show", {{"module", "inbox"}, {"bounds", {30, 40, 500, 400, 772}}}), Json(nullptr));
  EXPECT_TRUE(visible(Module::inbox));
  EXPECT_EQ(view("module-inbox")["bounds"], (Json{{"x", 30.0}, {"y", 68.0}, {"width", 500.0}, {"height", 400.0}}));
}

}  // namespace
}  // namespace account_test
