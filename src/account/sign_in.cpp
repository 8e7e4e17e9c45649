/*
 * Turns a sign-in into an API key, or into a session for the web pages. Both entry points, sign_in
 * and web_sign_in, try the browser first and fall back to login, which opens a window, waits for
 * its redirect and checks the answer. For an API key the code then goes through exchange_code to
 * an access token and on to mint_personal_access_token. One cancellation token, taken before the
 * browser stage, is passed to both stages, so a cancel reaches whichever is waiting.
 */
#include "account/sign_in.h"

#include <fmt/format.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "account/credentials.h"
#include "account/desktop_session.h"
#include "account/hosts.h"
#include "app/app_handle.h"
#include "core/cancellation.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/url.h"
#include "platform/shell/shell.h"

namespace parvolen::sign_in {
namespace {

using core::Json;
namespace session = desktop_session;

constexpr const char* kTarget = "app_lib::parvolen::sign_in";
constexpr std::string_view kMismatch = "Sign-in response did not match this request. Please try again.";

// The login window's one answer: the callback address or a failure, sent by whichever handler comes first.
struct CallbackSlot {
  std::mutex mutex;
  std::optional<std::expected<std::string, std::string>> value;
  core::CancellationToken sent;
  // The first answer stays. When the window is destroyed after the redirect was caught, the late
  // cancel text finds value set and is dropped.
  void send(std::expected<std::string, std::string> answer) {
    {
      std::lock_guard lock(mutex);
      if (value) return;
      value = std::move(answer);
    }
    // Used as a one-time event, for success and failure alike. It fires after value is set and the
    // lock released, so the woken waiter finds the answer there.
    sent.cancel();
  }
};

core::http::Request following_redirects(std::string method, std::string url) {
  auto made = session::request(std::move(method), std::move(url));
  made.follow_redirects = true;
  return made;
}

// Blocks until the redirect, the window's end or a cancel fills the slot, then returns that
// answer. A callback address comes back whole, with its query still to be checked by login.
std::expected<std::string, std::string> run_login_window(app::AppHandle& app, const std::string& address,
                                                         const core::CancellationToken& cancel) {
  auto& shell = app.shell();
  if (shell.has_window(kLoginLabel)) {
    // The earlier window's wait ends with its destroyed event; its label is free once the shell let it go.
    shell.close_window(kLoginLabel);
    const core::Clock& time = session::clock();
    // The wait is bounded: it looks every 10 ms for about 5 seconds at most, then goes on to
    // create the new window even if the label is still taken.
    const auto until = time.steady_now() + std::chrono::seconds(5);
    while (shell.has_window(kLoginLabel) && time.steady_now() < until)
      core::sleep_for(time, std::chrono::milliseconds(10));
  }
  // Shared, since the window's handlers hold the slot and may still run after this function has
  // returned.
  auto slot = std::make_shared<CallbackSlot>();
  platform::shell::RemoteWindowOptions window;
  window.label = kLoginLabel;
  window.title = "Sign in to parvolen";
  window.width = 480;
  window.height = 720;
  window.url = address;
  window.user_agent = std::string(session::kUserAgent);
  window.on_navigation = [slot](const std::string& target) {
    if (target.size() >= kLoginRedirect.size() && target.starts_with(kLoginRedirect)) {
      slot->send(target);
      return false;
    }
    return true;
  };
  window.on_destroyed = [slot] { slot->send(std::unexpected(std::string(session::kCancelled))); };
  if (auto made = shell.create_remote_window(window); !made)
    return std::unexpected("Could not open the sign-in window: " + made.error());
  {
    auto stop = cancel.on_cancel([slot] { slot->send(std::unexpected(std::string(session::kCancelled))); });
    slot->sent.wait();
  }
  std::expected<std::string, std::string> answer = std::unexpected(std::string(session::kCancelled));
  {
    std::lock_guard lock(slot->mutex);
    if (slot->value) answer = *slot->value;
  }
  // Caught or cancelled by the user, the window goes; closed by the user, it is gone already.
  if (shell.has_window(kLoginLabel) && (answer || cancel.is_cancelled())) shell.close_window(kLoginLabel);
  return answer;
}

// The address carries the challenge but not the verifier, which exchange_code sends later to prove
// that both requests come from the same client. The state comes back in the redirect for login to
// compare.
std::expected<std::string, std::string> authorization_url(const std::string& state, const std::string& challenge) {
  auto realm = session::realm_base();
  if (!realm) return std::unexpected(realm.error());
  auto url = core::url::Url::parse(*realm + "/protocol/openid-connect/auth");
  if (!url) return std::unexpected(std::string(core::url::describe(url.error())));
  url->append_query_pairs({{"client_id", "mobile"},
                           {"redirect_uri", std::string(kLoginRedirect)},
                           {"response_type", "code"},
                           {"scope", "openid profile email"},
                           {"code_challenge", challenge},
                           {"code_challenge_method", "S256"},
                           {"state", state}});
  return url->href();
}

}  // namespace

std::string into_message(const PatError& error) {
  if (std::holds_alternative<Refused>(error)) return "parvolen did not accept the sign-in (401 Unauthorized)";
  return std::get<std::string>(error);
}

std::string token_name() {
  const std::time_t now = std::chrono::system_clock::to_time_t(session::clock().system_now());
  std::tm local{};
  ::localtime_r(&now, &local);
  // The format fills 19 characters for a four-digit year, plus the closing zero, so 32 bytes leave
  // room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string("parvolen log desktop ") + text;
}

// A 401 comes back as Refused and other failures as text, so that sign_in can tell a rejected
// token, where the login window may still help, from a failure it just reports.
std::expected<std::string, PatError> mint_personal_access_token(const std::string& access_token) {
  const std::string name = token_name();
  auto origin = hosts::origin(hosts::kApi);
  if (!origin) return std::unexpected(PatError(origin.error()));
  auto post = following_redirects("POST", *origin + "/personal-access-token");
  post.headers.push_back({"Authorization", "Bearer " + access_token});
  post.headers.push_back({"Content-Type", "application/json"});
  post.body = Json{{"name", name}}.dump();
  auto answer = core::http::send(post);
  if (!answer) return std::unexpected(PatError("Could not reach parvolen: " + answer.error().message));
  if (answer->status == 401) return std::unexpected(PatError(Refused{}));
  if (answer->status >= 200 && answer->status < 300) {
    // Parses without exceptions: malformed text gives a discarded value, which the next test turns
    // into an error.
    const Json body = Json::parse(answer->body, nullptr, false);
    // The order matters: the key is looked up only in an object, and [] on a const Json needs the
    // key to exist.
    if (body.is_discarded() || !body.is_object() || !body.contains("token") || !body["token"].is_string())
      return std::unexpected(PatError(std::string("Unexpected response from parvolen: missing field `token`")));
    core::log::info(kTarget, "Created personal access token '{}' for the desktop app", name);
    return body["token"].get<std::string>();
  }
  const std::string status = core::http::status_text(answer->status);
  core::log::warn(kTarget, "Creating the desktop access token failed: {} ({} of reply)", status,
                  core::log::size_of(answer->body));
  return std::unexpected(PatError("parvolen did not accept the sign-in (" + status + ")"));
}

// Returns the verifier with the code because the token request needs both. Each call draws a new
// verifier and state, so the answer to an earlier attempt does not match.
std::expected<std::pair<std::string, std::string>, std::string> login(app::AppHandle& app,
                                                                      const core::CancellationToken& cancel) {
  const std::string verifier = session::random_alphanumeric(64);
  const std::string challenge = session::challenge_of(verifier);
  const std::string state = session::random_alphanumeric(32);
  auto address = authorization_url(state, challenge);
  if (!address) return std::unexpected(address.error());
  auto callback = run_login_window(app, *address, cancel);
  if (!callback) return std::unexpected(callback.error());

  // A repeated name keeps its last value: code=a&code=b leaves b. An address that does not parse
  // leaves the map empty and ends as a mismatch.
  std::map<std::string, std::string> query;
  if (auto url = core::url::Url::parse(*callback)) {
    for (auto& [name, value] : url->query_pairs()) query[name] = value;
  }
  if (query.empty()) return std::unexpected(std::string(kMismatch));
  if (auto error = query.find("error"); error != query.end()) {
    auto described = query.find("error_description");
    // The description is preferred for the user; without one, error=access_denied gives "Sign-in
    // failed: access_denied".
    const std::string description = described == query.end() ? "" : described->second;
    core::log::warn(kTarget, "parvolen sign-in returned an error: {} {}", error->second, description);
    return std::unexpected("Sign-in failed: " + (description.empty() ? error->second : description));
  }
  if (auto got = query.find("state"); got == query.end() || got->second != state)
    return std::unexpected(std::string(kMismatch));
  auto code = query.find("code");
  if (code == query.end()) return std::unexpected(std::string("Sign-in response carried no authorization code"));
  return std::pair{code->second, verifier};
}

// The client and redirect address must repeat those sent by authorization_url, or the token
// endpoint refuses the code.
std::expected<std::string, std::string> exchange_code(const std::string& code, const std::string& verifier) {
  auto realm = session::realm_base();
  if (!realm) return std::unexpected(realm.error());
  auto post = following_redirects("POST", *realm + "/protocol/openid-connect/token");
  post.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  post.body = core::url::form_encode(core::url::QueryPairs{{"grant_type", "authorization_code"},
                                                           {"code", code},
                                                           {"redirect_uri", std::string(kLoginRedirect)},
                                                           {"client_id", "mobile"},
                                                           {"code_verifier", verifier}});
  auto tokens = session::read_token_answer(core::http::send(post));
  if (!tokens) return std::unexpected(tokens.error());
  return tokens->access_token;
}

std::expected<std::string, std::string> sign_in(app::AppHandle& app) {
  const auto cancel = session::sign_in_cancellation();
  auto browser = session::browser_sign_in(app, cancel);
  if (!browser) return std::unexpected(browser.error());
  if (auto* tokens = std::get_if<session::DesktopTokens>(&*browser)) {
    auto minted = mint_personal_access_token(tokens->access_token);
    if (minted) {
      // Stored only once the key is minted, so a refused browser sign-in saves no refresh token.
      if (tokens->refresh_token) {
        if (auto saved = credentials::save_desktop_refresh_token(app, *tokens->refresh_token); !saved)
          return std::unexpected(saved.error());
      }
      // The key is already made, so trouble with the web pages is logged and does not fail the
      // sign-in.
      auto handed = session::hand_off_to_webviews(app, tokens->access_token);
      if (!handed)
        core::log::warn(kTarget, "Could not hand the login to the web pages: {}", handed.error());
      else if (*handed)
        core::log::info(kTarget, "Web pages will ask for the parvolen login when opened");
      return *minted;
    }
    // Only a refusal falls through to the login window; an unreachable service, for example, ends
    // here with its text.
    if (!std::holds_alternative<Refused>(minted.error())) return std::unexpected(into_message(minted.error()));
    core::log::warn(kTarget, "parvolen did not accept the desktop sign-in; using the login window");
  }
  auto signed_in = login(app, cancel);
  if (!signed_in) return std::unexpected(signed_in.error());
  auto access = exchange_code(signed_in->first, signed_in->second);
  if (!access) return std::unexpected(access.error());
  auto minted = mint_personal_access_token(*access);
  if (!minted) return std::unexpected(into_message(minted.error()));
  return *minted;
}

std::expected<void, std::string> web_sign_in(app::AppHandle& app) {
  if (session::restore_web_session(app)) return {};
  const auto cancel = session::sign_in_cancellation();
  auto browser = session::browser_sign_in(app, cancel);
  if (!browser) return std::unexpected(browser.error());
  if (auto* tokens = std::get_if<session::DesktopTokens>(&*browser)) {
    // Saved before the hand-off, so the token is kept even when the pages cannot take the login
    // and the window has to open.
    if (tokens->refresh_token) {
      if (auto saved = credentials::save_desktop_refresh_token(app, *tokens->refresh_token); !saved)
        return std::unexpected(saved.error());
    }
    auto handed = session::hand_off_to_webviews(app, tokens->access_token);
    // Of the three outcomes, only false ends here. True and an error both lead to the login
    // window, while sign_in accepts them with a log line because it already has its key.
    if (handed && !*handed) return {};
    if (handed)
      core::log::info(kTarget, "The web pages could not take the browser sign-in; using the login window");
    else
      core::log::warn(kTarget, "Could not hand the browser sign-in to the web pages: {}", handed.error());
  }
  // The login window shares the pages' web data store: the session it sets is theirs.
  auto signed_in = login(app, cancel);
  // The code and verifier are dropped, as no access token is needed here.
  if (!signed_in) return std::unexpected(signed_in.error());
  return {};
}

}  // namespace parvolen::sign_in
