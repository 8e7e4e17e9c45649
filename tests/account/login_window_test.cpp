/*
 * Runs the blocking sign-in calls on threads of their own through std::async while the test thread
 * plays the user. The test polls until a window, a view or an announcement turns up, feeds a page
 * event into the recorder, and then reads the future. A result is checked against what the sign-in
 * leaves behind: launches at the launcher, requests at the fake service and the stored refresh
 * token. The service's answers have to be set before the thread starts. A future from std::async
 * blocks in its destructor, so a test must bring its sign-in to an end even when a check fails.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "account/credentials.h"
#include "account/sign_in.h"
#include "core/http_client.h"
#include "core/url.h"
#include "recorder_fixture.h"

// The whole sign-in against the fake account service: the browser way (a curl that follows redirects
// plays the browser) and the login window on the headless recorder, row by row of what the service answers.
namespace account_test {
namespace {

using fakes::AccountService;
using fakes::Answer;

// The helpers act on whichever window holds kLoginLabel at that moment, so once a second login has
// replaced the first they speak to the new window.
class LoginWindow : public RecorderTest {
 public:
  // The variable lives in the process environment and would outlast the test, so TearDown removes
  // it again. A derived fixture that wants no browser has to unset it after this call.
  void SetUp() override {
    ::setenv(platform::launcher::kTestBrowserVariable, PVLN_SOURCE_DIR "/tests/fakes/helpers/curl_browser.sh", 1);
    RecorderTest::SetUp();
  }
  void TearDown() override {
    // The base class goes first, so the browser variable is still set while it shuts down.
    RecorderTest::TearDown();
    ::unsetenv(platform::launcher::kTestBrowserVariable);
  }

  // Gives a null Json when the recorder holds no login window. Reading an address out of that null
  // throws, so callers wait for has_window first.
  Json window() const { return recorded()["windows"].value(parvolen::sign_in::kLoginLabel, Json()); }
  // The query of the window's authorization address.
  std::map<std::string, std::string> asked() const {
    // A name that comes twice keeps its last value, and an address that does not parse leaves the
    // map empty. Callers read with at(), which throws on a missing name and so fails the test.
    std::map<std::string, std::string> pairs;
    if (auto url = core::url::Url::parse(window()["url"].get<std::string>()))
      for (auto& [name, value] : url->query_pairs()) pairs[name] = value;
    return pairs;
  }
  // A page event names the view and the kind of event, followed by address, title and script
  // answer. A navigation fills in the address alone.
  void navigate(const std::string& url) { page({{parvolen::sign_in::kLoginLabel, "navigate", url, "", ""}}); }
  void close() {
    // A script with close_window set plays the user closing the window, which the sign-in reports
    // as "Sign-in was cancelled".
    platform::shell::headless::Script script;
    script.close_window = parvolen::sign_in::kLoginLabel;
    shell_->apply_script(std::move(script));
  }
  // The query is appended as it stands, so values must come already encoded: Try+later reaches the
  // user as "Try later".
  std::string callback(const std::string& query) { return "parvolen://auth/callback?" + query; }
  // What the sign-in host's page does once the user has signed in there: it sends the window on to the
  // redirect address, with the code it issued for the window's own request.
  void sign_in_there(const std::string& authorization) {
    core::http::Request request;
    request.url = authorization;
    // The redirect itself is wanted here. Its Location has the application's own scheme and is
    // meant for the window, not for an HTTP client to fetch.
    request.follow_redirects = false;
    auto answer = core::http::send(request);
    // ASSERT in a helper returns from the helper alone. A wrong answer is recorded as a failure
    // and the window stays where it was, until the caller's bounded wait runs out and its Closer
    // closes the window.
    ASSERT_TRUE(answer && answer->status == 302) << (answer ? answer->body : answer.error().message);
    navigate(answer->header("location").value_or(""));
  }
};

// One row of the table: how the service behaves, what the user does, and the result together with
// the traces it must leave.
struct SignInCase {
  std::string name;
  std::function<void(AccountService&)> service;
  // What the user does in the login window, given the state it was sent with; none: no window opens.
  std::function<void(LoginWindow&, const std::string& state)> in_window;
  // The personal access token on success, otherwise the exact message of the failure.
  std::expected<std::string, std::string> expected;
  // How often the launcher was asked to open an address. The rows with a refused loopback redirect
  // expect 0, so the refusal has to be noticed before a tab opens.
  std::size_t browser_tabs;
  // What the credential store holds at the end. The rows all expect nothing, even where the
  // browser's code exchange went through and only the next step was refused.
  std::optional<std::string> refresh_token;
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
class SignIn : public LoginWindow, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignIn, EndsAsTheServiceAndTheUserSay) {
  const auto& row = GetParam();
  // Set before the thread starts, since the sign-in may send its first request at once.
  if (row.service) row.service(service_);
  auto signing = std::async(std::launch::async, [this] { return parvolen::sign_in::sign_in(*app_); });
  // A failed check must not leave the sign-in waiting on its window, and the test with it.
  struct Closer {
    LoginWindow& test;
    // Locals are destroyed in reverse order, so this runs before the destructor of signing, which
    // blocks until the sign-in returns. Declared the other way round, a failed ASSERT would hang
    // the test.
    ~Closer() {
      if (test.shell_->has_window(parvolen::sign_in::kLoginLabel)) test.close();
    }
  } closer{*this};
  // A row without a user part expects the sign-in to end with no window. If one did open, nobody
  // would answer it, and the 60 seconds below would run out.
  if (row.in_window) {
    ASSERT_TRUE(eventually([&] { return shell_->has_window(parvolen::sign_in::kLoginLabel); })) << "no login window";
    const Json shown = window();
    EXPECT_EQ(shown["title"], "Sign in to parvolen");
    EXPECT_EQ(std::pair(shown["width"].get<int>(), shown["height"].get<int>()), std::pair(480, 720));
    EXPECT_EQ(shown["user_agent"], std::string(parvolen::desktop_session::kUserAgent));
    const auto query = asked();
    // The window signs in as the client mobile with a custom-scheme redirect, while the browser
    // way uses the client desktop and a loopback address.
    EXPECT_EQ(query.at("client_id"), "mobile");
    EXPECT_EQ(query.at("redirect_uri"), "parvolen://auth/callback");
    EXPECT_EQ(query.at("scope"), "openid profile email");
    // Only the lengths can be checked, as the values are made for each request. A SHA-256
    // challenge is 256 bits, which unpadded base64url writes as 43 characters.
    EXPECT_EQ(query.at("state").size(), 32u);
    EXPECT_EQ(query.at("code_challenge").size(), 43u);
    row.in_window(*this, query.at("state"));
  }
  // The wait is bounded because get() alone would block for good on a sign-in that hangs.
  ASSERT_EQ(signing.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(signing.get(), row.expected);
  EXPECT_EQ(launcher_->launches().size(), row.browser_tabs);
  EXPECT_EQ(parvolen::credentials::load_desktop_refresh_token(*app_), row.refresh_token);
  EXPECT_FALSE(shell_->has_window(parvolen::sign_in::kLoginLabel)) << "the window never outlives the sign-in";
}

// With the loopback redirect refused, the sign-in goes to the login window without trying a
// browser.
const auto kNoLoopback = [](AccountService& s) { s.refuse_loopback_redirect(); };
// Refuses just the first token request. The browser way gets that 401 and falls back to the
// window, whose own request then yields pat-1: one tab opened, and still a success.
const auto kPatRefused = [](AccountService& s) {
  s.api().answer_once(AccountService::kPersonalAccessToken, {401, "{}"});
};
const auto kSignsIn = [](LoginWindow& t, const std::string&) {
  // Read before the window moves on, because sign_in_there has to replay the window's original
  // request.
  const std::string authorization = t.window()["url"].get<std::string>();
  t.navigate("https://login.example.org/elsewhere");  // other addresses load and the wait goes on
  t.sign_in_there(authorization);
};

// The rows fix the order in which a callback is judged. An error is reported even without a state
// (denied), then the state must match (no_query fails here, not on its missing code), then a code
// must be present. On the browser way a 401 for the personal access token leads to the window,
// while a 500 or a refused exchange ends the sign-in with no second attempt.
INSTANTIATE_TEST_SUITE_P(
    SignIn, SignIn,
    ::testing::Values(
        SignInCase{"no_loopback_redirect", kNoLoopback, kSignsIn, "pat-1", 0, std::nullopt},
        SignInCase{"pat_refused_on_the_browser_way", kPatRefused, kSignsIn, "pat-1", 1, std::nullopt},
        SignInCase{"window_closed", kNoLoopback, [](LoginWindow& t, const std::string&) { t.close(); },
                   std::unexpected(std::string("Sign-in was cancelled")), 0, std::nullopt},
        SignInCase{"foreign_state", kNoLoopback,
                   [](LoginWindow& t, const std::string&) { t.navigate(t.callback("code=c2&state=other")); },
                   std::unexpected(std::string("Sign-in response did not match this request. Please try again.")), 0,
                   std::nullopt},
        SignInCase{"no_query", kNoLoopback,
                   [](LoginWindow& t, const std::string&) { t.navigate("parvolen://auth/callback"); },
                   std::unexpected(std::string("Sign-in response did not match this request. Please try again.")), 0,
                   std::nullopt},
        SignInCase{"denied", kNoLoopback,
                   [](LoginWindow& t, const std::string&) { t.navigate(t.callback("error=access_denied")); },
                   std::unexpected(std::string("Sign-in failed: access_denied")), 0, std::nullopt},
        SignInCase{"described_error", kNoLoopback,
                   [](LoginWindow& t, const std::string& state) {
                     // When both are given, the description is shown in place of the error code.
                     t.navigate(t.callback("error=server_error&error_description=Try+later&state=" + state));
                   },
                   std::unexpected(std::string("Sign-in failed: Try later")), 0, std::nullopt},
        SignInCase{"no_code", kNoLoopback,
                   [](LoginWindow& t, const std::string& state) { t.navigate(t.callback("state=" + state)); },
                   std::unexpected(std::string("Sign-in response carried no authorization code")), 0, std::nullopt},
        // The empty code goes on to the exchange, which the service refuses as it refuses any code it never issued.
        SignInCase{"empty_code_is_exchanged", kNoLoopback,
                   [](LoginWindow& t, const std::string& state) { t.navigate(t.callback("code=&state=" + state)); },
                   std::unexpected(std::string("Sign-in could not be completed (400 Bad Request)")), 0, std::nullopt},
        SignInCase{"exchange_refused",
                   [](AccountService& s) {
                     // The window still receives a code that the service issued; it is the
                     // exchange of that code which fails.
                     kNoLoopback(s);
                     s.sign_in().answer(AccountService::kToken, {400, R"({"error":"invalid_grant"})"});
                   },
                   kSignsIn, std::unexpected(std::string("Sign-in could not be completed (400 Bad Request)")), 0,
                   std::nullopt},
        SignInCase{"pat_failing_in_the_window",
                   [](AccountService& s) {
                     kNoLoopback(s);
                     // This 401 stays in force, unlike the single one of kPatRefused. The window
                     // has no further way to fall back on, so the refusal becomes the result.
                     s.api().answer(AccountService::kPersonalAccessToken, {401, "{}"});
                   },
                   kSignsIn, std::unexpected(std::string("parvolen did not accept the sign-in (401 Unauthorized)")), 0,
                   std::nullopt},
        SignInCase{"pat_failing_on_the_browser_way",
                   [](AccountService& s) { s.api().answer(AccountService::kPersonalAccessToken, {500, "{}"}); }, nullptr,
                   std::unexpected(std::string("parvolen did not accept the sign-in (500 Internal Server Error)")), 1,
                   std::nullopt},
        SignInCase{"browser_exchange_refused",
                   [](AccountService& s) { s.sign_in().answer(AccountService::kToken, {400, "{}"}); }, nullptr,
                   std::unexpected(std::string("Sign-in could not be completed (400 Bad Request)")), 1, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The test plays the handoff view through to its done address before it reads the result. Unlike
// the window rows, this way leaves a refresh token in the store.
TEST_F(LoginWindow, TheBrowserWayKeepsItsRefreshTokenAndHandsTheSessionOn) {
  auto signing = std::async(std::launch::async, [this] { return parvolen::sign_in::sign_in(*app_); });
  ASSERT_TRUE(eventually([&] { return has_view(parvolen::desktop_session::kHandoffLabel); }));
  page({{parvolen::desktop_session::kHandoffLabel, "navigate", "parvolen-desktop://auth/handoff?done=1", "", ""}});
  EXPECT_EQ(signing.get(), "pat-1");
  EXPECT_EQ(parvolen::credentials::load_desktop_refresh_token(*app_), "refresh-1");
  EXPECT_FALSE(shell_->has_window(parvolen::sign_in::kLoginLabel));
  const auto exchange = service_.sign_in().requests(AccountService::kToken).at(0).body;
  // The compared text stops at the encoded colon before the port, which the test does not know
  // beforehand.
  EXPECT_TRUE(exchange.starts_with("grant_type=authorization_code&code=code-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << exchange;
  EXPECT_EQ(service_.api().requests(AccountService::kPersonalAccessToken).at(0).header("Authorization"),
            "Bearer access-1");
}

TEST_F(LoginWindow, TheTokenIsNamedAfterTheLocalTimeOfTheSignIn) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 1772525107 is 08:05:07 UTC on 3 March 2026. Berlin is one hour ahead in winter, so the name
  // must say 09:05:07; a name built from UTC would fail.
  core::ManualClock fixed(std::chrono::system_clock::time_point(std::chrono::seconds(1772525107)));
  parvolen::desktop_session::set_clock(fixed);
  // A failed EXPECT carries on, so the fixture's clock and the time zone are put back whatever the
  // outcome, before fixed goes out of scope.
  EXPECT_EQ(parvolen::sign_in::mint_personal_access_token("access-1"), "pat-1");
  parvolen::desktop_session::set_clock(clock_);
  ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(service_.api().requests(AccountService::kPersonalAccessToken).at(0).body,
            R"({"name":"parvolen log desktop 2026-03-03 09:05:07"})");
}

TEST_F(LoginWindow, ASecondWindowReplacesTheFirstWhoseSignInIsCancelled) {
  kNoLoopback(service_);
  // login ends earlier than sign_in: it returns the code from the callback without exchanging it,
  // which is why the made-up c3 succeeds below.
  auto first = std::async(std::launch::async, [this] { return parvolen::sign_in::login(*app_); });
  ASSERT_TRUE(eventually([&] { return shell_->has_window(parvolen::sign_in::kLoginLabel); }));
  // Both windows share one label, so the state is what tells them apart. Without it the poll
  // further down could be satisfied by the first window.
  const std::string first_state = asked().at("state");
  auto second = std::async(std::launch::async, [this] { return parvolen::sign_in::login(*app_); });
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "Sign-in was cancelled");
  ASSERT_TRUE(eventually(
      [&] { return shell_->has_window(parvolen::sign_in::kLoginLabel) && asked().at("state") != first_state; }));
  // The answer has to carry the second window's state, since the first one belongs to a request
  // that is already cancelled.
  navigate(callback("code=c3&state=" + asked().at("state")));
  auto got = second.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->first, "c3");
  EXPECT_EQ(got->second.size(), 64u);
}

// With no browser to come up (no desktop, no default browser), the page's address is told to the main window
// for the user to open by hand, and Cancel ends the wait at once.
class BrowserThatNeverComes : public LoginWindow {
 public:
  void SetUp() override {
    // The base SetUp sets the browser variable, so it can be unset only after this call.
    LoginWindow::SetUp();
    ::unsetenv(platform::launcher::kTestBrowserVariable);
    // The event may arrive on another thread while the test reads the list, so both sides take the
    // mutex.
    listener_ = shell_->listen(parvolen::desktop_session::kSignInWaitingEvent, [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      announced_.push_back(payload);
    });
  }
  void TearDown() override {
    // The listener holds this, so it is removed before the shell and the members it writes to go
    // away.
    shell_->unlisten(listener_);
    LoginWindow::TearDown();
  }
  // Returns a copy, so a caller can read it without the lock while further events come in.
  std::vector<Json> announced() {
    std::lock_guard lock(mutex_);
    return announced_;
  }

 private:
  std::uint64_t listener_ = 0;
  std::mutex mutex_;
  std::vector<Json> announced_;
};

TEST_F(BrowserThatNeverComes, TheAddressIsToldAndCancelEndsTheWaitWithNothingStored) {
  auto signing = std::async(std::launch::async, [this] { return parvolen::sign_in::sign_in(*app_); });
  ASSERT_TRUE(eventually([&] { return !announced().empty(); })) << "the address was never told";
  ASSERT_EQ(launcher_->launches().size(), 1u);
  // The launcher's first argument is the address itself. Comparing the whole object also shows
  // that the event carries nothing else.
  EXPECT_EQ(announced().at(0), Json({{"url", launcher_->launches().at(0).argv.at(0)}}));
  // The sign-in must still be pending after 200 ms of real time; had it already returned, the
  // cancel below would prove nothing.
  EXPECT_EQ(signing.wait_for(200ms), std::future_status::timeout) << "it waits for the user";
  parvolen::desktop_session::cancel_sign_ins();
  ASSERT_EQ(signing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(signing.get(), std::unexpected(std::string("Sign-in was cancelled")));
  // No code was redeemed, so there was no refresh token to store either.
  EXPECT_EQ(service_.sign_in().count(AccountService::kToken), 0u);
  EXPECT_EQ(parvolen::credentials::load_desktop_refresh_token(*app_), std::nullopt);

  // A cancel ends only the sign-ins that waited then: the next one waits again, and the told address signs in.
  auto again = std::async(std::launch::async, [this] { return parvolen::sign_in::sign_in(*app_); });
  ASSERT_TRUE(eventually([&] { return announced().size() == 2; }));
  const std::string by_hand = announced().at(1)["url"].get<std::string>();
  // The earlier address belongs to the cancelled attempt, so the new attempt must announce one of
  // its own.
  EXPECT_NE(by_hand, announced().at(0)["url"].get<std::string>());
  // The single quotes keep the shell from cutting the address at its ampersands. The call returns
  // once the script has finished.
  ASSERT_EQ(std::system(("sh " PVLN_SOURCE_DIR "/tests/fakes/helpers/curl_browser.sh '" + by_hand + "'").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return has_view(parvolen::desktop_session::kHandoffLabel); }));
  page({{parvolen::desktop_session::kHandoffLabel, "navigate", "parvolen-desktop://auth/handoff?done=1", "", ""}});
  ASSERT_EQ(again.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(again.get(), "pat-1");
}

// Without an opener at all (no xdg-open on the PATH) the sign-in is the same: the address is told and waited on.
TEST_F(BrowserThatNeverComes, AnOpenerThatCannotStartStillTellsTheAddressAndWaits) {
  // Armed before the sign-in starts. The failed start shows up as a warning in the log and not as
  // the sign-in's result.
  launcher_->fail_next("cannot start xdg-open: program not found");
  auto signing = std::async(std::launch::async, [this] { return parvolen::sign_in::sign_in(*app_); });
  ASSERT_TRUE(eventually([&] { return !announced().empty(); })) << "the address was never told";
  const std::string by_hand = announced().at(0)["url"].get<std::string>();
  EXPECT_NE(by_hand.find("/realms/parvolen/protocol/openid-connect/auth?client_id=desktop&"), std::string::npos);
  EXPECT_TRUE(log_.contains(core::log::Level::warn, "cannot start xdg-open: program not found"));
  EXPECT_EQ(signing.wait_for(200ms), std::future_status::timeout) << "it waits for the user";
  ASSERT_EQ(std::system(("sh " PVLN_SOURCE_DIR "/tests/fakes/helpers/curl_browser.sh '" + by_hand + "'").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return has_view(parvolen::desktop_session::kHandoffLabel); }));
  page({{parvolen::desktop_session::kHandoffLabel, "navigate", "parvolen-desktop://auth/handoff?done=1", "", ""}});
  ASSERT_EQ(signing.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(signing.get(), "pat-1");
}

TEST_F(BrowserThatNeverComes, CancelClosesTheLoginWindow) {
  // The refused loopback redirect brings up the window, so here the cancel has to reach a wait on
  // a window and not one on a browser.
  kNoLoopback(service_);
  auto signing = std::async(std::launch::async, [this] { return parvolen::sign_in::sign_in(*app_); });
  ASSERT_TRUE(eventually([&] { return shell_->has_window(parvolen::sign_in::kLoginLabel); })) << "no login window";
  EXPECT_TRUE(announced().empty()) << "no browser was asked";
  parvolen::desktop_session::cancel_sign_ins();
  ASSERT_EQ(signing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(signing.get(), std::unexpected(std::string("Sign-in was cancelled")));
  // Polled for, as the window may still be there for a moment after the result is in.
  EXPECT_TRUE(eventually([&] { return !shell_->has_window(parvolen::sign_in::kLoginLabel); }));
  EXPECT_EQ(service_.sign_in().count(AccountService::kToken), 0u);
}

}  // namespace
}  // namespace account_test
