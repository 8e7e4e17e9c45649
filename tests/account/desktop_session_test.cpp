/*
 * Calls the session functions directly while the test plays the other side: a fake sign-in host
 * answers the token, ticket, logout and revoke requests, and recorded page events stand in for the
 * hidden view. Calls that block run on a second thread, so the test thread can send those events
 * or move the clock. Parameter tables list the ways a hand-off or a token refresh can end. The
 * stored refresh token links the refresh and sign-out tests, which save one first and then check
 * whether it survived.
 */
#include "account/desktop_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "account/credentials.h"
#include "recorder_fixture.h"

// The hand-off of the desktop session to the pages, its renewal and its end, on the headless recorder and a
// clock the test moves.
namespace account_test {
namespace {

namespace session = parvolen::desktop_session;
using fakes::AccountService;
using fakes::Answer;

using Handing = std::future<std::expected<bool, std::string>>;

class DesktopSession : public RecorderTest {
 public:
  // The call blocks until the hand-off ends, so it gets its own thread. The future's destructor
  // joins that thread, which means a test has to bring the hand-off to an end before it returns.
  Handing hand_off() {
    return std::async(std::launch::async, [this] { return session::hand_off_to_webviews(*app_, "access-1"); });
  }
  // Polls, because the view is opened from the hand-off's thread at a moment the test cannot know.
  bool opened() {
    return eventually([&] { return has_view(session::kHandoffLabel); });
  }
  template <class T>
  static bool done(std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  std::optional<std::string> stored() { return parvolen::credentials::load_desktop_refresh_token(*app_); }
};

// What the hidden view meets after the ticket, and how the hand-off ends.
struct HandoffCase {
  std::string name;
  std::optional<Answer> ticket;  // none: the fake's own ticket, on the sign-in host
  // Plays the pages once the hidden view is open. It is null when the ticket's answer already ends
  // the hand-off, and then no view is waited for.
  std::function<void(DesktopSession&, Handing&)> view;
  // True means the login window is still needed, as after a 404 or a timeout; false means the
  // pages have the session. An error is kept for a ticket answer that cannot be used.
  std::expected<bool, std::string> expected;
  // Left empty, the log is not checked.
  std::string log;
};

class Handoff : public DesktopSession, public ::testing::WithParamInterface<HandoffCase> {};

TEST_P(Handoff, EndsAsThePagesSay) {
  if (GetParam().ticket) service_.sign_in().answer(AccountService::kTicket, *GetParam().ticket);
  auto handing = hand_off();
  if (GetParam().view) {
    ASSERT_TRUE(opened());
    const Json hidden = view(session::kHandoffLabel);
    // At x = -10000 and 10 wide the view ends at -9990, far outside the visible area, so the user
    // does not see it load.
    EXPECT_EQ(hidden["bounds"], (Json{{"x", -10000.0}, {"y", -10000.0}, {"width", 10.0}, {"height", 10.0}}));
    EXPECT_EQ(hidden["url"], service_.sign_in().origin() + "/realms/parvolen/desktop-handoff/enter?t=1");
    GetParam().view(*this, handing);
  }
  // Waiting for the result comes first: only after the hand-off has returned can the view be
  // expected to be gone.
  EXPECT_EQ(handing.get(), GetParam().expected);
  EXPECT_FALSE(has_view(session::kHandoffLabel)) << "the hidden view is closed on every way out";
  if (!GetParam().log.empty()) {
    EXPECT_TRUE(log_.contains(GetParam().log)) << GetParam().log;
  }
  // The guard is down again: a new hand-off asks for a new ticket.
  service_.sign_in().answer(AccountService::kTicket, {404, "{}"});
  // The count is what proves the guard is down. The result alone would not, since a hand-off
  // refused because another is running also answers true. The 404 lets this call end without a
  // view, so it can run on the test thread.
  const auto tickets = service_.sign_in().count(AccountService::kTicket);
  EXPECT_EQ(session::hand_off_to_webviews(*app_, "access-1"), true);
  EXPECT_EQ(service_.sign_in().count(AccountService::kTicket), tickets + 1);
}

INSTANTIATE_TEST_SUITE_P(
    DesktopSession, Handoff,
    ::testing::Values(HandoffCase{"no_handoff_yet", Answer{404, "{}"}, nullptr, true,
                                  "parvolen login has no desktop handoff yet; using the login window"},
                      HandoffCase{"refused", Answer{500, "{}"}, nullptr, true,
                                  "Desktop handoff was refused (500 Internal Server Error)"},
                      HandoffCase{"foreign_host", Answer{200, R"({"url":"https://login.example.net/enter"})"}, nullptr,
                                  std::unexpected(std::string("Handoff URL is not on the parvolen login")), ""},
                      HandoffCase{"not_a_ticket", Answer{200, R"({"address":"x"})"}, nullptr,
                                  std::unexpected(std::string("Unexpected handoff response: missing field `url`")), ""},
                      HandoffCase{
                          "completed", std::nullopt,
                          [](DesktopSession& t, Handing&) {
                            t.page({{"parvolen-handoff", "navigate", "https://elsewhere.example/track", "", ""}});
                            EXPECT_EQ(t.view("parvolen-handoff")["navigations"],
                                      Json::parse(R"([{"url":"https://elsewhere.example/track","allowed":false}])"))
                                << "another host is refused and the wait goes on";
                            // Reaching this address is the pages' signal that the session has
                            // arrived; the query after it does not matter.
                            t.page({{"parvolen-handoff", "navigate", "parvolen-desktop://auth/handoff?x", "", ""}});
                          },
                          false, "Handed the parvolen login to the app's web pages"},
                      HandoffCase{"login_page", std::nullopt,
                                  [](DesktopSession& t, Handing&) { t.finished("parvolen-handoff", t.sign_in_page()); },
                                  true, "Desktop handoff stopped on a login page; using the login window"},
                      HandoffCase{"silence", std::nullopt,
                                  [](DesktopSession& t, Handing& handing) {
                                    // The limit is 20000 ms: 19999 must not end the wait and the
                                    // one more below must. The 50 ms are real time, giving the
                                    // other thread a chance to react to the moved clock.
                                    t.advance(19999ms);
                                    EXPECT_NE(handing.wait_for(50ms), std::future_status::ready)
                                        << "not before 20 seconds";
                                    t.advance(1ms);
                                  },
                                  true, "Desktop handoff did not finish in time"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DesktopSession, ASecondHandOffDuringTheFirstAnswersAtOnce) {
  auto first = hand_off();
  ASSERT_TRUE(opened());
  // Called on the test thread on purpose: if it waited for the first hand-off it would never
  // return, because the event that ends that one is sent further down.
  EXPECT_EQ(session::hand_off_to_webviews(*app_, "access-2"), true);
  // Still the first call's ticket: the second one gave up before asking the host.
  EXPECT_EQ(service_.sign_in().count(AccountService::kTicket), 1u);
  EXPECT_TRUE(has_view(session::kHandoffLabel)) << "the running one keeps its view";
  // Ends the first hand-off normally, which shows that the second call did not disturb it.
  page({{"parvolen-handoff", "navigate", "parvolen-desktop://auth/handoff", "", ""}});
  EXPECT_EQ(first.get(), false);
}

// The token request's answer, what the stored refresh token becomes, and whether an access token results.
struct RefreshCase {
  std::string name;
  Answer answer;
  std::optional<std::string> access;
  std::optional<std::string> stored_after;
};
class FreshAccessToken : public DesktopSession, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(FreshAccessToken, KeepsTheRefreshTokenUnlessTheHostRefusesIt) {
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-1"));
  service_.sign_in().answer(AccountService::kToken, GetParam().answer);
  EXPECT_EQ(session::fresh_access_token(*app_), GetParam().access);
  EXPECT_EQ(stored(), GetParam().stored_after);
  // The stored token must be the one sent, in exactly this form encoding and field order.
  const auto sent = service_.sign_in().requests(AccountService::kToken).at(0).body;
  EXPECT_EQ(sent, "grant_type=refresh_token&refresh_token=refresh-1&client_id=desktop");
}

// Of these answers only the 400 makes the stored token go. A 401, a 503 and a 200 whose body is
// "[]" give no access token but keep refresh-1, so a later try can still use it. On success a new
// refresh token replaces the old one (refresh-1 becomes refresh-2), and an answer without one
// leaves refresh-1 stored.
INSTANTIATE_TEST_SUITE_P(
    DesktopSession, FreshAccessToken,
    ::testing::Values(
        RefreshCase{"refused", {400, R"({"error":"invalid_grant"})"}, std::nullopt, std::nullopt},
        RefreshCase{"unauthorised", {401, "{}"}, std::nullopt, "refresh-1"},
        RefreshCase{"unavailable", {503, "{}"}, std::nullopt, "refresh-1"},
        RefreshCase{"unreadable", {200, "[]"}, std::nullopt, "refresh-1"},
        RefreshCase{"same", {200, R"({"access_token":"a","refresh_token":"refresh-1"})"}, "a", "refresh-1"},
        RefreshCase{"rotated", {200, R"({"access_token":"a","refresh_token":"refresh-2"})"}, "a", "refresh-2"},
        RefreshCase{"not_rotated", {200, R"({"access_token":"a"})"}, "a", "refresh-1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DesktopSession, WithoutAStoredTokenNothingIsAsked) {
  EXPECT_FALSE(session::restore_web_session(*app_));
  session::sign_out(*app_);
  // Looks at the requests of both calls together: without a refresh token neither the restore nor
  // the sign-out may contact the host.
  EXPECT_TRUE(service_.sign_in().requests().empty());
}

TEST_F(DesktopSession, SignOutOnASilentHostEndsAtEightSecondsAndForgetsTheToken) {
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-1"));
  Answer silent;
  silent.silent = true;
  service_.sign_in().answer(AccountService::kToken, silent);
  auto signing_out = std::async(std::launch::async, [this] { session::sign_out(*app_); });
  // The clock may move only once the sign-out is under way. Moved earlier, the 7999 ms could pass
  // before its time limit starts counting.
  ASSERT_TRUE(service_.sign_in().wait_for(AccountService::kToken, 1));
  clock_.advance(7999ms);
  EXPECT_FALSE(signing_out.wait_for(50ms) == std::future_status::ready) << "not before 8 seconds";
  clock_.advance(1ms);
  // These 20 seconds are real time and only bound the test; the limit being tested, 7999 + 1 =
  // 8000 ms, has already passed on the moved clock.
  ASSERT_EQ(signing_out.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(stored());
  // The time ran out during the token request, so the revoke was never sent, yet the token is gone
  // locally.
  EXPECT_EQ(service_.sign_in().count(AccountService::kRevoke), 0u);
  EXPECT_TRUE(log_.contains("Desktop sign-out timed out; signing out locally"));
  // Comes after the checks, so the outcome above cannot be owed to a late answer from the host.
  service_.sign_in().release();
}

TEST_F(DesktopSession, SignOutEndsThePagesSessionsAndRevokesTheToken) {
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-1"));
  session::sign_out(*app_);
  // The stored token is refreshed first, and the access token from that answer authorises the
  // logout.
  EXPECT_EQ(service_.sign_in().requests(AccountService::kLogout).at(0).header("Authorization"), "Bearer access-1");
  EXPECT_EQ(service_.sign_in().requests(AccountService::kRevoke).at(0).body,
            "client_id=desktop&token=refresh-1&token_type_hint=refresh_token");
  EXPECT_FALSE(stored());

  // A refused refresh skips the logout; the revoke still names the token loaded at the start.
  ASSERT_TRUE(parvolen::credentials::save_desktop_refresh_token(*app_, "refresh-9"));
  service_.sign_in().answer(AccountService::kToken, {400, "{}"});
  session::sign_out(*app_);
  // Still the one logout of the first sign-out, so the second added none, while its revoke is the
  // second in the list, at index 1.
  EXPECT_EQ(service_.sign_in().count(AccountService::kLogout), 1u);
  EXPECT_EQ(service_.sign_in().requests(AccountService::kRevoke).at(1).body,
            "client_id=desktop&token=refresh-9&token_type_hint=refresh_token");
}

}  // namespace
}  // namespace account_test
