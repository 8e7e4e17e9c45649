#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/cancellation.h"
#include "core/clock.h"
#include "core/http_client.h"

namespace app {
class AppHandle;
}

// The desktop's own session with the sign-in host (client "desktop"): the browser sign-in with PKCE and a
// loopback redirect, the hand-off of that session to the workspace pages, its renewal from the stored
// refresh token, and the sign-out. Access tokens live only as long as one call; the refresh token lives in
// the credential store.
namespace parvolen::desktop_session {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.5 "
    "Safari/605.1.15";
inline constexpr const char* kHandoffLabel = "parvolen-handoff";
inline constexpr std::string_view kCompletionPrefix = "parvolen-desktop://auth/handoff";
// Told to the main window once the browser was asked to open the sign-in page: {"url": the page's address},
// for a user whose browser did not come up (no desktop, no default browser) to open by hand.
inline constexpr const char* kSignInWaitingEvent = "parvolen-sign-in-waiting";
inline constexpr std::string_view kCancelled = "Sign-in was cancelled";

struct DesktopTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};
// The sign-in host refuses the loopback redirect; the caller signs in with the login window instead.
struct NotSupported {};
using BrowserOutcome = std::variant<DesktopTokens, NotSupported>;

// The waits and the local time of the sign-in read this clock (tests move a ManualClock).
void set_clock(const core::Clock& clock);
const core::Clock& clock();

// "https://<sign-in host>/realms/parvolen", or the host setting's refusal.
std::expected<std::string, std::string> realm_base();
// A 30-second request with redirects left to the caller.
core::http::Request request(std::string method, std::string url);

// PKCE: `count` letters and digits from the system's secure random source; the S256 challenge.
std::string random_alphanumeric(std::size_t count);
std::string challenge_of(std::string_view verifier);

// --- the loopback listener ---

struct Code {
  std::string code;
};
struct Failure {
  std::string text;
};
struct NotOurs {};
using CallbackOutcome = std::variant<Code, Failure, NotOurs>;
CallbackOutcome callback_outcome(const std::map<std::string, std::string>& query, std::string_view expected_state);
std::string result_page(bool success);

// A one-shot HTTP listener on 127.0.0.1 with a port the system picks. Connections are served side by side,
// each with a read deadline of its own, so a silent local client never blocks the browser's callback.
class CallbackListener {
 public:
  static std::expected<CallbackListener, std::string> bind();
  CallbackListener(CallbackListener&& other) noexcept;
  CallbackListener& operator=(CallbackListener&&) = delete;
  ~CallbackListener();

  std::uint16_t port() const { return port_; }
  // The authorization code, or a failure text; "Sign-in timed out. Please try again." after `limit`,
  // "Sign-in was cancelled" once `cancel` fires.
  std::expected<std::string, std::string> wait_for_callback(std::string_view expected_state,
                                                            std::chrono::milliseconds limit,
                                                            const core::CancellationToken& cancel = {});

 private:
  CallbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// "Sign-in could not be completed (400 Bad Request)" and the other texts of a refused token request.
std::expected<DesktopTokens, std::string> read_token_answer(
    const std::expected<core::http::Response, core::http::Error>&);

std::expected<BrowserOutcome, std::string> browser_sign_in(app::AppHandle& app, const core::CancellationToken& cancel);

// --- the user's way out of a sign-in ---

// What a sign-in that starts now is cancelled by; every token handed out fires at the next cancel_sign_ins().
core::CancellationToken sign_in_cancellation();
// Ends every sign-in that waits for the user, in the browser or in the login window, with "Sign-in was
// cancelled".
void cancel_sign_ins();

// --- the hand-off and the session's end ---

// False: the web pages are signed in. True: they are not, and the caller falls back to the login window.
std::expected<bool, std::string> hand_off_to_webviews(app::AppHandle& app, const std::string& access_token);
std::optional<std::string> fresh_access_token(app::AppHandle& app);
bool restore_web_session(app::AppHandle& app);
// Never fails; returns within 8 seconds and forgets the stored refresh token.
void sign_out(app::AppHandle& app);

// Hands an address to the system's browser or mail program: "Failed to open URL: …" when it cannot.
std::expected<void, std::string> open_external_url(app::AppHandle& app, std::string_view url);

// Brings the main window to the front.
void bring_app_forward(app::AppHandle& app);

}  // namespace parvolen::desktop_session
