/*
 * Signs the user in through the system browser, passes that login on to the app's web views and
 * ends it again. browser_sign_in listens on a loopback port, opens the authorization address,
 * waits for the redirect and exchanges its code for tokens. hand_off_to_webviews then trades an
 * access token for a one-time address loaded in an off-screen view. Later access tokens come from
 * the stored refresh token, which is replaced whenever the service issues a new one. Waiting and
 * deadlines use one replaceable clock, and cancelling goes through a shared token that is renewed
 * each time.
 */
#include "account/desktop_session.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "account/credentials.h"
#include "account/hosts.h"
#include "app/app_handle.h"
#include "core/cancellation.h"
#include "core/hashing.h"
#include "core/http_status.h"
#include "core/json.h"
#include "core/log.h"
#include "core/url.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/shell.h"

namespace parvolen::desktop_session {
namespace {

using namespace std::chrono_literals;
using core::Json;

constexpr const char* kTarget = "app_lib::parvolen::desktop_session";
constexpr std::size_t kHeadLimit = 8192;
// A local client that opens the listener and says nothing is dropped after this long.
constexpr auto kReadDeadline = 5s;
constexpr auto kHandoffLimit = 20s;
constexpr auto kSignOutLimit = 8s;
constexpr auto kSignInLimit = 300s;
constexpr std::size_t kMaxSignInReplyBytes = 1024 * 1024;

// Null means the system clock; clock() makes that choice on each call.
std::atomic<const core::Clock*> g_clock{nullptr};
// Lets one hand-off run at a time, since all of them use the same view label.
std::atomic<bool> HANDOFF_RUNNING{false};

// Guards SIGN_IN_CANCEL, which is replaced as a whole by cancel_sign_ins and copied out by
// sign_in_cancellation.
std::mutex SIGN_IN_CANCEL_MUTEX;
core::CancellationToken SIGN_IN_CANCEL;

std::string status_of(const core::http::Response& response) { return core::http::status_text(response.status); }

std::string sign_in_host() { return hosts::name(hosts::kSignIn); }

// Compares the parsed host, not the text, so an address that only contains the host's name in its
// path or query does not match. An address that cannot be parsed gives false.
bool on_sign_in_host(std::string_view address) {
  auto url = core::url::Url::parse(address);
  return url && url->host() && *url->host() == sign_in_host();
}

std::expected<std::string, std::string> authorization_url(const std::string& redirect_uri, const std::string& state,
                                                          const std::string& challenge) {
  auto realm = realm_base();
  if (!realm) return std::unexpected(realm.error());
  auto url = core::url::Url::parse(*realm + "/protocol/openid-connect/auth");
  if (!url) return std::unexpected(std::string(core::url::describe(url.error())));
  // The challenge goes out here and the verifier only with the code exchange, which ties the code
  // to this process. The offline_access scope is what asks for a refresh token, and state comes
  // back in the redirect to identify it.
  url->append_query_pairs({{"client_id", "desktop"},
                           {"redirect_uri", redirect_uri},
                           {"response_type", "code"},
                           {"scope", "openid profile email offline_access"},
                           {"code_challenge", challenge},
                           {"code_challenge_method", "S256"},
                           {"state", state}});
  return url->href();
}

std::expected<core::http::Response, core::http::Error> post_form(const std::string& url,
                                                                 const core::url::QueryPairs& pairs,
                                                                 std::optional<std::chrono::milliseconds> limit = {}) {
  auto form = request("POST", url);
  form.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  form.body = core::url::form_encode(pairs);
  // A limit can shorten the default timeout but not extend it: 2 s gives 2 s, 60 s stays at 30 s.
  // Reading form.timeout relies on request() always setting it.
  if (limit) form.timeout = std::min(*form.timeout, *limit);
  return core::http::send(form);
}

std::expected<core::http::Response, core::http::Error> post_bearer(
    const std::string& url, const std::string& token, std::optional<std::chrono::milliseconds> limit = {}) {
  auto post = request("POST", url);
  post.headers.push_back({"Authorization", "Bearer " + token});
  if (limit) post.timeout = std::min(*post.timeout, *limit);
  return core::http::send(post);
}

// --- the listener's connections ---

void respond(int fd, int status, const std::string& body) {
  // Statuses other than 200 and 404 are labelled as 400, so a new status needs its own reason text
  // here.
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nConnection: close\r\n\r\n",
      status, reason, body.size());
  const std::string whole = head + body;
  std::size_t sent = 0;
  while (sent < whole.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; without it SIGPIPE could end the whole app.
    const ssize_t n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the browser went away; nothing to tell it
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

struct Connection {
  int fd = -1;
  std::string head;
  std::chrono::steady_clock::time_point opened;
  // Complete means the blank line after the headers has arrived or the size limit is reached. In
  // the second case the request is served from what is there, which is enough because only the
  // first line is used.
  bool complete() const { return head.size() >= kHeadLimit || head.find("\r\n\r\n") != std::string::npos; }
};

// The request target of a head's first line when it is a GET; "" otherwise.
std::string target_of(std::string_view head) {
  // "GET /callback?code=a&state=b HTTP/1.1" yields "/callback?code=a&state=b": the method is cut
  // off, then everything from the next space on.
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  if (!line.starts_with("GET ")) return "";
  std::string_view rest = line.substr(4);
  return std::string(rest.substr(0, rest.find(' ')));
}

// What one complete request means for the wait: an outcome ends it; none answers and waits on.
std::optional<std::expected<std::string, std::string>> serve(int fd, const std::string& head,
                                                             std::string_view expected_state) {
  // The target is only a path, so a host is put in front to make it parse as a URL. A request that
  // is not a GET leaves the path empty and ends up in the 404 branch.
  auto url = core::url::Url::parse("http://127.0.0.1" + target_of(head));
  if (!url) {
    respond(fd, 400, "");
    return std::nullopt;
  }
  // Browsers also ask for things like an icon; such requests get their answer and the wait goes
  // on.
  if (url->path() != "/callback") {
    respond(fd, 404, "");
    return std::nullopt;
  }
  std::map<std::string, std::string> query;
  // When a name occurs twice, the last value wins.
  for (auto& [name, value] : url->query_pairs()) query[name] = value;
  auto outcome = callback_outcome(query, expected_state);
  // A callback without the expected state must not end the wait, or any local page could abort a
  // sign-in by calling this port.
  if (std::holds_alternative<NotOurs>(outcome)) {
    respond(fd, 400, "");
    return std::nullopt;
  }
  if (auto* code = std::get_if<Code>(&outcome)) {
    respond(fd, 200, result_page(true));
    return std::expected<std::string, std::string>(code->code);
  }
  // The page itself loaded properly, so the status is 200 even though the sign-in failed; the
  // failure is in the page's text and in the returned error.
  respond(fd, 200, result_page(false));
  return std::expected<std::string, std::string>(std::unexpected(std::get<Failure>(outcome).text));
}

// Reads what has arrived; true when the connection is done reading (complete, closed or failed).
bool read_some(Connection& connection) {
  char buffer[2048];
  // At least 1 here, because a connection whose head reached the limit counts as complete and is
  // served and closed in the same pass.
  const std::size_t room = kHeadLimit - connection.head.size();
  const ssize_t n = ::recv(connection.fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
  if (n > 0) {
    connection.head.append(buffer, static_cast<std::size_t>(n));
    return connection.complete();
  }
  // Nothing to read yet, or a signal came in between: the connection stays open for the next pass.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  // The peer closed its side or the read failed. The caller serves whatever has arrived, and an
  // incomplete request then falls to the 404 or 400 answers.
  return true;
}

// The shared slot through which the hand-off view's handlers send their one outcome.
enum class Handoff { completed, login_page };
// Owned jointly by run_handoff and the view's handlers, so a handler that fires late still finds a
// valid object.
struct HandoffSlot {
  std::mutex mutex;
  std::optional<Handoff> outcome;
  bool open = true;
  core::CancellationToken sent;
  void send(Handoff value) {
    {
      std::lock_guard lock(mutex);
      // The first outcome wins; later ones, and those after run_handoff has closed the slot, are
      // ignored.
      if (!open) return;
      open = false;
      outcome = value;
    }
    // Signals after the mutex is released, so the woken waiter can take it at once. The outcome is
    // already stored by then.
    sent.cancel();
  }
};

// The result says whether the login window is still needed: true when the hand-off was
// unavailable, refused or unfinished, false when the web views now have the login. Errors are kept
// for an unreachable service, an unusable answer or a view that could not be made.
std::expected<bool, std::string> run_handoff(app::AppHandle& app, const std::string& access_token) {
  auto realm = realm_base();
  if (!realm) return std::unexpected(realm.error());
  auto ticket = post_bearer(*realm + "/desktop-handoff/ticket", access_token);
  if (!ticket) return std::unexpected("Could not reach parvolen login: " + ticket.error().message);
  // A service without this endpoint is expected and only logged as information; other refusals are
  // logged as warnings, but lead to the same fallback.
  if (ticket->status == 404) {
    core::log::info(kTarget, "parvolen login has no desktop handoff yet; using the login window");
    return true;
  }
  if (!core::http::is_success(ticket->status)) {
    core::log::warn(kTarget, "Desktop handoff was refused ({})", status_of(*ticket));
    return true;
  }
  // Parsing with exceptions turned off gives a discarded value for malformed text, which is
  // checked next.
  const Json body = Json::parse(ticket->body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return std::unexpected(std::string("Unexpected handoff response: the answer is not a JSON object"));
  if (!body.contains("url") || !body["url"].is_string())
    return std::unexpected(std::string("Unexpected handoff response: missing field `url`"));
  const std::string address = body["url"].get<std::string>();
  auto url = core::url::Url::parse(address);
  if (!url) return std::unexpected(std::string(core::url::describe(url.error())));
  // The address comes from a reply, so its host is checked before a view loads it. The same host
  // is required for later navigation below.
  if (url->host().value_or("") != sign_in_host())
    return std::unexpected(std::string("Handoff URL is not on the parvolen login"));

  auto& shell = app.shell();
  if (!shell.has_window("main")) return std::unexpected(std::string("Main window is not available"));
  // A view left over from an earlier hand-off would occupy the label that the new one needs.
  if (shell.has_webview(kHandoffLabel)) (void)shell.close_webview(kHandoffLabel);

  auto slot = std::make_shared<HandoffSlot>();
  platform::shell::ChildViewOptions view;
  view.parent = "main";
  view.label = kHandoffLabel;
  view.url = url->href();
  // Far outside the visible area and 10 by 10 in size, as the user has nothing to do in this view.
  view.bounds = {-10000, -10000, 10, 10};
  view.user_agent = std::string(kUserAgent);
  view.on_navigation = [slot](const std::string& target) {
    // Reaching the completion address is itself the signal of success. The handler answers false,
    // since that page does not have to be loaded.
    if (target.starts_with(kCompletionPrefix)) {
      slot->send(Handoff::completed);
      return false;
    }
    return on_sign_in_host(target);
  };
  view.on_page_load = [slot](const std::string& page, bool finished) {
    // A hand-off that works moves on to the completion address. A page that finishes loading on
    // the login's own host therefore means it is asking the user for something, which an
    // off-screen view cannot show.
    if (!finished || !on_sign_in_host(page)) return;
    core::log::warn(kTarget, "Desktop handoff stopped on a login page; using the login window");
    slot->send(Handoff::login_page);
  };
  if (auto made = shell.create_child_view(view); !made)
    return std::unexpected("Could not start the handoff: " + made.error());

  // Ends on the first outcome or after 20 seconds. The view is closed in both cases before the
  // outcome is read.
  const bool signalled = slot->sent.wait_for(kHandoffLimit, clock());
  (void)shell.close_webview(kHandoffLabel);
  std::optional<Handoff> outcome;
  {
    std::lock_guard lock(slot->mutex);
    // Closing the slot under the mutex fixes the outcome: a handler firing after this point
    // changes nothing.
    slot->open = false;
    outcome = slot->outcome;
  }
  // Both conditions count. An outcome that slips in after the wait has timed out is treated as not
  // finished.
  if (signalled && outcome == Handoff::completed) {
    core::log::info(kTarget, "Handed the parvolen login to the app's web pages");
    return false;
  }
  if (signalled && outcome == Handoff::login_page) return true;
  core::log::warn(kTarget, "Desktop handoff did not finish in time");
  return true;
}

// Without a deadline the result is empty and the request keeps its default timeout. Otherwise it
// is the time left, but at least 1 ms: 2500 ms left gives 2500, and a deadline 3 s ago gives 1
// rather than a negative timeout.
std::optional<std::chrono::milliseconds> remaining(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock().steady_now());
  return std::max(left, 1ms);
}

// Trades the stored refresh token for an access token. Every failure gives an empty result; the
// deadline exists for sign_out, which shares one time budget among several requests.
std::optional<std::string> fresh_access_token_until(app::AppHandle& app,
                                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto stored = credentials::load_desktop_refresh_token(app);
  if (!stored) return std::nullopt;
  auto realm = realm_base();
  if (!realm) return std::nullopt;
  auto answer = post_form(*realm + "/protocol/openid-connect/token",
                          {{"grant_type", "refresh_token"}, {"refresh_token", *stored}, {"client_id", "desktop"}},
                          remaining(deadline));
  if (!answer) return std::nullopt;
  // In the token exchange, 400 is the answer for a refresh token that is expired or revoked, so it
  // is deleted. Network errors and other statuses keep it, because a later attempt may succeed.
  if (answer->status == 400) {
    core::log::warn(kTarget, "The desktop sign-in is no longer valid; the app will ask again when it needs it");
    (void)credentials::clear_desktop_refresh_token(app);
    return std::nullopt;
  }
  if (!core::http::is_success(answer->status)) return std::nullopt;
  auto tokens = read_token_answer(answer);
  if (!tokens) return std::nullopt;
  // The service may replace the refresh token with every use. The new one must be stored, since
  // the old one may stop working; an unchanged token is not written again.
  if (tokens->refresh_token && *tokens->refresh_token != *stored)
    (void)credentials::save_desktop_refresh_token(app, *tokens->refresh_token);
  return tokens->access_token;
}

}  // namespace

// Stores only the address, so the clock has to outlive every later use in this process or until
// another one is set.
void set_clock(const core::Clock& clock) { g_clock = &clock; }

const core::Clock& clock() {
  const core::Clock* set = g_clock;
  return set ? *set : core::system_clock();
}

std::expected<std::string, std::string> realm_base() {
  auto origin = hosts::origin(hosts::kSignIn);
  if (!origin) return std::unexpected(origin.error());
  return *origin + "/realms/parvolen";
}

// The common base for requests to the login service. Callers rely on the timeout being set,
// because they shorten it by reading it.
core::http::Request request(std::string method, std::string url) {
  core::http::Request made;
  made.method = std::move(method);
  made.url = std::move(url);
  made.timeout = 30s;
  // A redirect is returned as the answer itself. That keeps a bearer token from travelling on to
  // another address and lets the sign-in probe see the first status.
  made.follow_redirects = false;
  made.clock = &clock();
  // Token, ticket and sign-out answers are a few kilobytes at most; the probe's page is not needed at all.
  made.max_body = kMaxSignInReplyBytes;
  return made;
}

std::string random_alphanumeric(std::size_t count) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string drawn;
  drawn.reserve(count);
  while (drawn.size() < count) {
    // Each round draws 64 bytes and drops 248 to 255, so a round can yield too few characters and
    // the loop draws again. Byte 130 gives 130 % 62 = 6, which is 'G'.
    unsigned char bytes[64];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) continue;
    for (unsigned char byte : bytes) {
      // 248 = 4 × 62: taking only bytes below it keeps every character equally likely.
      if (byte < 248 && drawn.size() < count) drawn.push_back(kAlphabet[byte % 62]);
    }
  }
  return drawn;
}

// Has to match the S256 method named in authorization_url: the service hashes the verifier in the
// same way and refuses the code if the two differ.
std::string challenge_of(std::string_view verifier) {
  return core::hashing::base64url_encode(core::hashing::as_view(core::hashing::sha256(verifier)));
}

// Judges the redirect in a fixed order: state first, then error, then code. Nothing in the query
// is acted on until the state has matched.
CallbackOutcome callback_outcome(const std::map<std::string, std::string>& query, std::string_view expected_state) {
  auto state = query.find("state");
  if (query.empty() || state == query.end() || state->second != expected_state) return NotOurs{};
  if (auto error = query.find("error"); error != query.end()) {
    auto described = query.find("error_description");
    const std::string description = described == query.end() ? "" : described->second;
    core::log::warn(kTarget, "parvolen browser sign-in returned an error: {} {}", error->second, description);
    // The user's own refusal gets the cancellation text; other errors show the service's
    // description, or the bare error code when there is none.
    if (error->second == "access_denied") return Failure{"Sign-in was cancelled"};
    return Failure{"Sign-in failed: " + (description.empty() ? error->second : description)};
  }
  // An empty code is treated like a missing one and falls through to the failure below.
  if (auto code = query.find("code"); code != query.end() && !code->second.empty()) return Code{code->second};
  return Failure{"Sign-in response carried no authorization code"};
}

// Title and text go into the page without HTML escaping, so they must remain fixed strings and
// never carry anything from the request. Braces in the styles and script are doubled because fmt
// reads single ones as placeholders.
std::string result_page(bool success) {
  const char* title = success ? "Signed in to parvolen" : "Sign-in did not finish";
  const char* text = success ? "You can close this tab and go back to the parvolen app."
                             : "Go back to the parvolen app and try again.";
  return fmt::format(
      R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{0}</title>
<style>
body {{ margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; background: #faf8f4; color: #111827; }}
main {{ max-width: 22rem; padding: 2rem; text-align: center; }}
h1 {{ font-size: 1.25rem; margin: 0 0 0.5rem; }}
p {{ margin: 0; color: #5b6170; }}
@media (prefers-color-scheme: dark) {{ body {{ background: #121417; color: #f8fafc; }} p {{ color: #a3a8b3; }} }}
</style>
</head>
<body>
<main><h1>{0}</h1><p>{1}</p></main>
<script>setTimeout(function () {{ window.close(); }}, 800);</script>
</body>
</html>
)",
      title, text);
}

// --- the listener ---

std::expected<CallbackListener, std::string> CallbackListener::bind() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("Could not prepare the sign-in: " + std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Loopback only, so other machines cannot reach the listener. Port 0 lets the system pick a free
  // one, which getsockname reads back below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    // Copied before close, which may overwrite errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected("Could not prepare the sign-in: " + error);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  // The port arrives in network byte order and is converted here, since it goes into the redirect
  // address as a plain number.
  return CallbackListener(fd, ntohs(address.sin_port));
}

// Leaves -1 behind, so the moved-from object's destructor does not close the socket that the new
// one now owns.
CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

CallbackListener::~CallbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

// Waits for one valid callback while serving several connections on a single thread. It ends with
// the code, a failure text, a cancellation, a socket error or the time limit; requests that are
// not the callback are answered and do not end it.
std::expected<std::string, std::string> CallbackListener::wait_for_callback(std::string_view expected_state,
                                                                            std::chrono::milliseconds limit,
                                                                            const core::CancellationToken& cancel) {
  const core::Clock& time = clock();
  const auto deadline = time.steady_now() + limit;
  std::vector<Connection> open;
  // Closes the connections still open on every way out. One that has been served is closed and
  // erased first, so no descriptor is closed twice.
  struct Closer {
    std::vector<Connection>& open;
    ~Closer() {
      for (auto& connection : open) ::close(connection.fd);
    }
  } closer{open};
  while (time.steady_now() < deadline) {
    // Checked once per pass; with poll returning after 20 ms at the latest, a cancellation is
    // noticed almost at once.
    if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelled));
    // Rebuilt on each pass with the listener at index 0, which puts open[i] at watched[i + 1]. The
    // loop below depends on that offset.
    std::vector<pollfd> watched{{fd_, POLLIN, 0}};
    for (const auto& connection : open) watched.push_back({connection.fd, POLLIN, 0});
    // Short slices, so that the deadlines are read on the clock (tests move it by hand).
    if (::poll(watched.data(), watched.size(), 20) < 0 && errno != EINTR)
      return std::unexpected(std::string(std::strerror(errno)));
    if (watched[0].revents & POLLIN) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // These errors concern a single connection attempt that went away or was interrupted, so the
      // wait continues.
      if (client < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
        return std::unexpected(std::string(std::strerror(errno)));
      if (client >= 0) open.push_back({client, "", time.steady_now()});
    }
    for (std::size_t i = 0; i < open.size();) {
      auto& connection = open[i];
      // A connection accepted in this pass was not part of the poll and has no entry in watched;
      // it is first read in the next pass.
      const bool readable = i + 1 < watched.size() && watched[i + 1].fd == connection.fd && watched[i + 1].revents;
      const bool done = readable && read_some(connection);
      // The time counts from the moment of opening, not from the last byte, so a client sending
      // one byte at a time cannot hold its place for longer.
      if (!done && time.steady_now() - connection.opened < kReadDeadline) {
        ++i;
        continue;
      }
      std::optional<std::expected<std::string, std::string>> outcome;
      // Only a connection that finished reading is served; one that ran out of time is closed
      // without an answer.
      if (done) outcome = serve(connection.fd, connection.head, expected_state);
      ::close(connection.fd);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      if (outcome) return *outcome;
      // Removes the matching entry too. Otherwise the following connections would be compared with
      // their neighbour's poll result. The index is not advanced, because the next connection has
      // moved into this place.
      watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
  return std::unexpected(std::string("Sign-in timed out. Please try again."));
}

// Shared by the code exchange and the refresh. The texts it returns can be shown to the user and
// name the status, not the content of the reply.
std::expected<DesktopTokens, std::string> read_token_answer(
    const std::expected<core::http::Response, core::http::Error>& answer) {
  if (!answer) return std::unexpected("Could not reach parvolen login: " + answer.error().message);
  if (!core::http::is_success(answer->status)) {
    core::log::warn(kTarget, "parvolen token exchange failed: {} ({} of reply)", status_of(*answer),
                    core::log::size_of(answer->body));
    return std::unexpected("Sign-in could not be completed (" + status_of(*answer) + ")");
  }
  const Json body = Json::parse(answer->body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return std::unexpected(std::string("Unexpected login response: the answer is not a JSON object"));
  auto access = body.find("access_token");
  if (access == body.end() || !access->is_string())
    return std::unexpected(std::string("Unexpected login response: missing field `access_token`"));
  DesktopTokens tokens{access->get<std::string>(), std::nullopt};
  // A missing refresh token is no error: the access token works without it, and on a refresh the
  // stored one then stays in use.
  if (auto refresh = body.find("refresh_token"); refresh != body.end() && refresh->is_string())
    tokens.refresh_token = refresh->get<std::string>();
  return tokens;
}

std::expected<BrowserOutcome, std::string> browser_sign_in(app::AppHandle& app, const core::CancellationToken& cancel) {
  // Comes first because the port must be known for the redirect address, and the listener must be
  // ready before the browser is opened.
  auto listener = CallbackListener::bind();
  if (!listener) return std::unexpected(listener.error());
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port());
  // 64 characters lie within the 43 to 128 that the PKCE standard allows for a verifier.
  const std::string verifier = random_alphanumeric(64);
  const std::string state = random_alphanumeric(32);
  auto address = authorization_url(redirect_uri, state, challenge_of(verifier));
  if (!address) return std::unexpected(address.error());

  // Asks for the page once before involving the browser. Only a 400 means the service does not
  // accept this redirect; if the probe itself fails, the sign-in goes on and the browser may still
  // get through.
  if (auto probe = core::http::send(request("GET", *address)); probe && probe->status == 400) {
    core::log::info(kTarget, "parvolen login has no loopback redirect for the desktop app yet; using the login window");
    return NotSupported{};
  }
  // A machine without an opener (or whose browser will not start) can still sign in: the page shows the
  // address to open by hand, and the wait is the same.
  if (auto opened = open_external_url(app, *address); !opened)
    core::log::warn(kTarget, "Could not open the browser for sign-in ({}); the address is shown to open by hand",
                    opened.error());
  app.emit_to("main", kSignInWaitingEvent, Json{{"url", *address}});
  auto code = listener->wait_for_callback(state, kSignInLimit, cancel);
  if (!code) return std::unexpected(code.error());

  // Done before the exchange, so the user is back in the app when either the result or an error
  // appears.
  bring_app_forward(app);
  auto realm = realm_base();
  if (!realm) return std::unexpected(realm.error());
  // The redirect address has to be the same as in the authorization request, although nothing is
  // redirected here; the service compares the two.
  auto tokens =
      read_token_answer(post_form(*realm + "/protocol/openid-connect/token", {{"grant_type", "authorization_code"},
                                                                              {"code", *code},
                                                                              {"redirect_uri", redirect_uri},
                                                                              {"client_id", "desktop"},
                                                                              {"code_verifier", verifier}}));
  if (!tokens) return std::unexpected(tokens.error());
  core::log::info(kTarget, "Signed in to parvolen through the browser");
  return *tokens;
}

// Fetch this before a sign-in starts waiting: a token taken after cancel_sign_ins is the new one
// and knows nothing of the earlier cancellation.
core::CancellationToken sign_in_cancellation() {
  std::lock_guard lock(SIGN_IN_CANCEL_MUTEX);
  return SIGN_IN_CANCEL;
}

void cancel_sign_ins() {
  core::CancellationToken fired;
  {
    std::lock_guard lock(SIGN_IN_CANCEL_MUTEX);
    // Puts a new token in place before the old one fires. Sign-ins that hold the old one are
    // cancelled, while the next sign-in does not begin already cancelled.
    fired = std::exchange(SIGN_IN_CANCEL, core::CancellationToken());
  }
  core::log::info(kTarget, "Sign-in cancelled by the user");
  // Fires outside the mutex, so code woken by it can ask for the new token without blocking.
  fired.cancel();
}

std::expected<bool, std::string> hand_off_to_webviews(app::AppHandle& app, const std::string& access_token) {
  // exchange tests and sets in one step, so of two simultaneous calls only one goes on. The other
  // is told that the login window is needed and does not wait.
  if (HANDOFF_RUNNING.exchange(true)) return true;
  auto answer = run_handoff(app, access_token);
  HANDOFF_RUNNING = false;
  return answer;
}

std::optional<std::string> fresh_access_token(app::AppHandle& app) { return fresh_access_token_until(app, {}); }

// True only if the web views really received the login. A missing token, an error and a needed
// login window all give false.
bool restore_web_session(app::AppHandle& app) {
  auto token = fresh_access_token(app);
  if (!token) return false;
  auto handed = hand_off_to_webviews(app, *token);
  return handed && !*handed;
}

// Ends the web sessions, then revokes the refresh token, all within one budget of 8 seconds. The
// order is fixed: ending the sessions needs an access token, which can only be obtained while the
// refresh token is valid. The local token is cleared whatever the service answers.
void sign_out(app::AppHandle& app) {
  const auto deadline = clock().steady_now() + kSignOutLimit;
  const auto timed_out = [&] { return clock().steady_now() >= deadline; };
  const auto first = credentials::load_desktop_refresh_token(app);
  auto realm = realm_base();
  // Without a stored token or a usable service address there is nothing to do remotely, so the
  // timeout warning is skipped.
  bool finished = !first || !realm;
  if (!finished) {
    // Without an access token the web sessions are left alone, but the refresh token is still
    // revoked below.
    if (auto access = fresh_access_token_until(app, deadline); access && !timed_out()) {
      auto ended = post_bearer(*realm + "/desktop-handoff/logout", *access, remaining(deadline));
      if (!ended && !timed_out())
        core::log::warn(kTarget, "Could not end the web pages' sessions: {}", ended.error().message);
      else if (ended && !core::http::is_success(ended->status))
        core::log::warn(kTarget, "Ending the web pages' sessions returned {}", status_of(*ended));
      else if (ended)
        core::log::info(kTarget, "Ended the web pages' parvolen sessions");
    }
    if (!timed_out()) {
      // Loaded again because fetching the access token may have stored a replacement. If it
      // cleared the token instead, the first one is used.
      const std::string token = credentials::load_desktop_refresh_token(app).value_or(*first);
      auto revoked = post_form(*realm + "/protocol/openid-connect/revoke",
                               {{"client_id", "desktop"}, {"token", token}, {"token_type_hint", "refresh_token"}},
                               remaining(deadline));
      if (!revoked && !timed_out())
        core::log::warn(kTarget, "Could not revoke the desktop sign-in: {}", revoked.error().message);
      // Only running out of time counts as unfinished; a revocation that failed earlier has been
      // logged above.
      finished = !timed_out();
    }
  }
  if (!finished) core::log::warn(kTarget, "Desktop sign-out timed out; signing out locally");
  (void)credentials::clear_desktop_refresh_token(app);
}

// Failures come back as text and need not be fatal: browser_sign_in only logs them and shows the
// address instead.
std::expected<void, std::string> open_external_url(app::AppHandle& app, std::string_view url) {
  auto launcher = app.states().get<platform::launcher::Launcher>();
  if (!launcher) return std::unexpected(std::string("Failed to open URL: no launcher"));
  // Only addresses with a scheme reach the opener, so none can be read as one of its options.
  if (!platform::launcher::has_url_scheme(url))
    return std::unexpected("Failed to open URL: not a URL: " + std::string(url));
  if (auto opened = launcher->open_url(url); !opened) return std::unexpected("Failed to open URL: " + opened.error());
  return {};
}

void bring_app_forward(app::AppHandle& app) {
  auto& shell = app.shell();
  // Without a main window there is nothing to raise, and the caller carries on.
  if (!shell.has_window("main")) return;
  shell.unminimize_window("main");
  shell.show_window("main");
  shell.focus_window("main");
}

}  // namespace parvolen::desktop_session
