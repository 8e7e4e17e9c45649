/*
 * Plays the API, sign-in, workspace and proxy hosts for tests, with scripted answers backed by a
 * small working sign-in. A sign-in runs from the authorization route, which issues a code, to the
 * token route, which checks that code before it answers. Observers then read the tokens out of
 * successful answers and record them, and the checks on later requests look them up. All of that
 * state sits in one mutex-guarded Issued object, shared by the handlers that the constructor
 * installs. The workspace pages run on cookies instead, sending a browser without one through the
 * sign-in host and back.
 */
#include "fakes/account_service.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/hashing.h"
#include "core/json.h"
#include "core/url.h"

namespace fakes {

// What the service has handed out, and so takes back.
struct AccountService::Issued {
  // Holds what the authorization request said, so that the token request can be compared with it
  // field by field.
  struct Code {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    // Set by the first token request that names the code, whether or not that request then
    // succeeds.
    bool used = false;
  };
  // Guards every field below. authorize, check_token_request and note_tokens each lock it
  // themselves, and it is not recursive, so call them without holding it.
  std::mutex mutex;
  std::map<std::string, Code> codes;
  // Keyed by the raw query string: a reload gets its earlier code back, while a changed state
  // value counts as a new request.
  std::map<std::string, std::string> code_of_request;  // one code per authorization request, however often asked
  std::set<std::string, std::less<>> access_tokens{std::string(kAccessToken)};
  // Maps each refresh token to the client it belongs to; another client presenting it is refused.
  std::map<std::string, std::string, std::less<>> refresh_tokens{{std::string(kRefreshToken), "desktop"}};
  std::set<std::string, std::less<>> api_keys{std::string(kApiKey)};
  // Read for the desktop client alone; the other clients have fixed addresses.
  bool loopback_redirect = true;
  int next_code = 1;
};

namespace {

// The first match wins. A missing parameter and an empty one both come back as "", so callers
// cannot tell them apart.
std::string query_value(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.query_pairs)
    if (key == name) return value;
  return "";
}

std::string cookies(const RecordedRequest& request) { return request.header("Cookie").value_or(""); }

// Looks for the name followed by "=" and ignores the value, so presence alone counts as a session.
bool has_cookie(const RecordedRequest& request, std::string_view name) {
  return cookies(request).find(std::string(name) + "=") != std::string::npos;
}

Answer redirect(const std::string& location) {
  Answer answer{302, "", "text/html"};
  answer.headers = {{"Location", location}};
  return answer;
}

std::string form_value(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : core::url::form_decode(request.body))
    if (key == name) return value;
  return "";
}

// 7 is the length of "Bearer " with its space: "Bearer access-1" gives "access-1", while the bare
// prefix gives nullopt, just like a missing header.
std::optional<std::string> bearer(const RecordedRequest& request) {
  const std::string value = request.header("Authorization").value_or("");
  if (!value.starts_with("Bearer ") || value.size() == 7) return std::nullopt;
  return value.substr(7);
}

Answer oauth_error(int status, std::string_view error, std::string_view description) {
  return {status, core::to_compact(core::Json{{"error", error}, {"error_description", description}})};
}

Answer unauthorized() { return {401, R"({"message":"Unauthorized"})"}; }

// The redirect addresses the service has registered for each of its clients.
bool registered(std::string_view client, std::string_view redirect_uri, const std::string& workspace_origin,
                bool loopback) {
  if (client == "mobile") return redirect_uri == "parvolen://auth/callback";
  if (client == "web") return redirect_uri == workspace_origin + "/auth/callback";
  if (client != "desktop" || !loopback) return false;
  auto url = core::url::Url::parse(redirect_uri);
  return url && url->scheme() == "http" && url->host() == "127.0.0.1" && url->port() && url->path() == "/callback";
}

// Back to the redirect address with a code, or the page a real sign-in host shows for a request it refuses.
// The web workspace's own client gets a code only while the sign-in host's session cookie is there (set by
// a hand-off); everyone else is treated as signed in already.
Answer authorize(const RecordedRequest& request, const std::string& sign_in_origin, const std::string& workspace_origin,
                 AccountService::Issued& issued) {
  const std::string client = query_value(request, "client_id");
  const std::string redirect_uri = query_value(request, "redirect_uri");
  // Taken before the registration test, which reads loopback_redirect, and held to the end so that
  // finding a request and numbering its code are one step.
  std::lock_guard lock(issued.mutex);
  // Answered with a page, not a redirect: an address that is not registered must not be sent
  // anything, not even an error.
  if (!registered(client, redirect_uri, workspace_origin, issued.loopback_redirect))
    return {400, "<!doctype html><title>Error</title><p>Invalid parameter: redirect_uri</p>", "text/html"};
  if (client == "web" && !has_cookie(request, AccountService::kSessionCookie))
    return redirect(sign_in_origin + "/realms/parvolen/login");
  auto target = core::url::Url::parse(redirect_uri);
  if (!target) return {400, "invalid redirect_uri", "text/plain"};
  const std::string challenge = query_value(request, "code_challenge");
  // Only mobile and desktop reach this test, as other names failed registration. Their error
  // travels to the redirect address with the state, so the client can match it to its request.
  if (client != "web" && (challenge.empty() || query_value(request, "code_challenge_method") != "S256")) {
    target->append_query_pairs({{"error", "invalid_request"},
                                {"error_description", "Missing parameter: code_challenge_method"},
                                {"state", query_value(request, "state")}});
    return redirect(target->href());
  }
  // The candidate code is stored only if the query is new; otherwise known points at the earlier
  // one. The first query gets code-1, its repeat code-1 again, a different query code-2.
  auto [known, fresh] = issued.code_of_request.try_emplace(request.query, "code-" + std::to_string(issued.next_code));
  if (fresh) {
    ++issued.next_code;
    // Written for a fresh request only: rewriting it on a repeat would reset used and let a
    // redeemed code be redeemed again.
    issued.codes[known->second] = {client, redirect_uri, challenge};
  }
  target->append_query_pairs({{"code", known->second}, {"state", query_value(request, "state")}});
  return redirect(target->href());
}

// What the token endpoint refuses, before it answers.
std::optional<Answer> check_token_request(const RecordedRequest& request, AccountService::Issued& issued) {
  const std::string grant = form_value(request, "grant_type");
  const std::string client = form_value(request, "client_id");
  std::lock_guard lock(issued.mutex);
  // Refreshing does not use the token up; it stays in the map and can be presented again.
  if (grant == "refresh_token") {
    auto known = issued.refresh_tokens.find(form_value(request, "refresh_token"));
    if (known == issued.refresh_tokens.end()) return oauth_error(400, "invalid_grant", "Invalid refresh token");
    if (known->second != client)
      return oauth_error(400, "invalid_grant", "Token client and authorized client don't match");
    return std::nullopt;
  }
  if (grant != "authorization_code") return oauth_error(400, "unsupported_grant_type", "Unsupported grant_type");
  auto code = issued.codes.find(form_value(request, "code"));
  if (code == issued.codes.end() || code->second.used) return oauth_error(400, "invalid_grant", "Code not valid");
  // Marked before the remaining checks, so a failed attempt spends the code too: after a wrong
  // verifier, a retry with the right one gets "Code not valid".
  code->second.used = true;
  if (code->second.client_id != client)
    return oauth_error(400, "invalid_grant", "Auth error: code not issued to this client");
  if (code->second.redirect_uri != form_value(request, "redirect_uri"))
    return oauth_error(400, "invalid_grant", "Incorrect redirect_uri");
  const std::string verifier = form_value(request, "code_verifier");
  // The S256 rule: the encoded SHA-256 of the verifier must equal the challenge sent earlier. A
  // web code issued without a challenge stored an empty one, which no digest equals.
  const std::string digest = core::hashing::base64url_encode(core::hashing::as_view(core::hashing::sha256(verifier)));
  if (verifier.empty() || digest != code->second.challenge)
    return oauth_error(400, "invalid_grant", "PKCE verification failed: Invalid code verifier");
  return std::nullopt;
}

// The tokens a successful token answer hands out are the ones later requests may carry.
void note_tokens(const RecordedRequest& request, const Answer& answer, AccountService::Issued& issued) {
  // A scripted failure registers nothing, even if its body happens to carry token fields.
  if (answer.status < 200 || answer.status > 299) return;
  // With false as the last argument a malformed body yields a discarded value instead of an
  // exception, and the object test below then drops it.
  const core::Json body = core::Json::parse(answer.body, nullptr, false);
  if (!body.is_object()) return;
  std::lock_guard lock(issued.mutex);
  if (body.contains("access_token") && body["access_token"].is_string())
    issued.access_tokens.insert(body["access_token"].get<std::string>());
  // Binds the token to the client that asked for it, replacing any earlier owner of the same
  // token.
  if (body.contains("refresh_token") && body["refresh_token"].is_string())
    issued.refresh_tokens[body["refresh_token"].get<std::string>()] = form_value(request, "client_id");
  // This field comes from the personal access token route; what it holds is accepted as an API key
  // from then on.
  if (body.contains("token") && body["token"].is_string()) issued.api_keys.insert(body["token"].get<std::string>());
}

// A module page: with the workspace's cookie a page of 160 elements on a colour of its own (so a screenshot
// shows where its view lies), the calendar's asking for notes on a meeting and sending a notification;
// without the cookie a round through the sign-in host, as the web application signs itself in.
Answer module_page(const RecordedRequest& request, const std::string& sign_in_origin,
                   const std::string& workspace_origin) {
  if (!has_cookie(request, AccountService::kWorkspaceCookie)) {
    auto sign_in = core::url::Url::parse(sign_in_origin + "/realms/parvolen/protocol/openid-connect/auth");
    // The state carries the page asked for through the whole round: a request for /calendar
    // returns to the callback with state=/calendar, which redirects there once the cookie is set.
    sign_in->append_query_pairs({{"client_id", "web"},
                                 {"response_type", "code"},
                                 {"redirect_uri", workspace_origin + "/auth/callback"},
                                 {"state", request.target}});
    return redirect(sign_in->href());
  }
  const bool calendar = request.path == "/calendar";
  std::string body = "<!doctype html><html><head><title>parvolen</title></head><body style=\"margin:0;background:" +
                     std::string(calendar ? AccountService::kCalendarColour : "#d9a21e") + "\"><main>";
  for (int i = 0; i < 160; ++i) body += "<div>item</div>";
  body += "</main>";
  if (calendar) {
    // The && guard skips the notes call in a browser that has no such object on its window; the
    // notification is attempted either way.
    body +=
        "<script>setTimeout(function () { window.parvolenDesktop && window.parvolenDesktop.startNotes({title: "
        "'Weekly', attendeeNames: ['Ana'], meetingLink: 'https://meet.example/weekly'});"
        " new Notification('Ana', {body: 'Hello from the workspace'}); }, 1500);</script>";
  }
  return {200, body + "</body></html>", "text/html"};
}

// The workspace's end of its sign-in: its own session cookie, then back to the page first asked for.
Answer workspace_callback(const RecordedRequest& request) {
  const std::string back = query_value(request, "state");
  // A missing state, or one that is not a path, leads to the calendar.
  Answer answer = redirect(back.starts_with('/') ? back : "/calendar");
  // Max-Age is 30 days in seconds (30 × 86400), which makes the cookie persistent, so it can
  // outlast a browser restart.
  answer.headers.push_back(
      {"Set-Cookie", std::string(AccountService::kWorkspaceCookie) + "=w1; Path=/; Max-Age=2592000"});
  return answer;
}

}  // namespace

AccountService::AccountService(std::string api_address)
    : issued_(std::make_shared<Issued>()), api_(std::move(api_address)) {
  // Defaults describe one user with no data: each list is empty but keeps the shape its route
  // returns.
  api_.route(kUserMe, {200, R"({"id":"user-1","email":"ann@example.com","givenName":"Ann","familyName":"Lee"})"});
  api_.route(kToday, {200, "[]"});
  api_.route(kPaginated, {200, R"({"data":[],"page":0,"pageSize":200,"total":0})"});
  api_.route(kCalendarEvents, {200, "[]"});
  api_.route(kNotetaker, {200, "[]"});
  api_.route(kTranscription, {200, "{}"});
  api_.route(kUnreadSummary, {200, R"({"total":0,"availableSources":[]})"});
  api_.route(kConversations, {200, R"({"conversations":[]})"});
  api_.route(kCrm, {200, R"({"result":[]})"});
  api_.route(kScopes, {200, R"({"user":{"items":[]}})"});
  api_.route(kCalendarV2, {200, R"({"events":[]})"});
  api_.route(kPersonalAccessToken, {200, R"({"token":"pat-1"})"});

  // Personal access tokens are minted for an access token; everything else takes an API key.
  api_.check([issued = issued_](const RecordedRequest& request) -> std::optional<Answer> {
    const auto token = bearer(request);
    std::lock_guard lock(issued->mutex);
    // The reference points into the shared state, so it may be used only while the lock is held. A
    // freshly issued access-1 can mint a token but gets 401 on /me-style routes, where pat-1 works
    // once it has been handed out.
    const auto& known = request.route == kPersonalAccessToken ? issued->access_tokens : issued->api_keys;
    if (!token || !known.contains(*token)) return unauthorized();
    return std::nullopt;
  });
  api_.observe([issued = issued_](const RecordedRequest& request, const Answer& answer) {
    if (request.route == kPersonalAccessToken) note_tokens(request, answer, *issued);
  });

  const std::string sign_in_origin = sign_in_.origin();
  const std::string workspace_origin = workspace_.origin();
  Answer authorization;
  // Computed per request, unlike the fixed answers. The origins and the shared pointer are
  // captured by value, so the handler does not depend on this object's address.
  authorization.make = [sign_in_origin, workspace_origin, issued = issued_](const RecordedRequest& request) {
    return authorize(request, sign_in_origin, workspace_origin, *issued);
  };
  sign_in_.route(kAuthorize, authorization);
  sign_in_.check([issued = issued_](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.route == kToken) return check_token_request(request, *issued);
    // A hand-off starts from an access token; an API key is not looked up here.
    if (request.route == kTicket) {
      const auto token = bearer(request);
      std::lock_guard lock(issued->mutex);
      if (!token || !issued->access_tokens.contains(*token)) return oauth_error(401, "invalid_token", "Invalid token");
    }
    return std::nullopt;
  });
  sign_in_.observe([issued = issued_](const RecordedRequest& request, const Answer& answer) {
    if (request.route == kToken) note_tokens(request, answer, *issued);
  });
  // The pair is the same at each sign-in unless a test scripts another, so refresh-1 belongs to
  // whichever client obtained it last.
  sign_in_.route(kToken, {200, R"({"access_token":"access-1","refresh_token":"refresh-1","token_type":"Bearer"})"});
  sign_in_.route(kRevoke, {200, ""});
  sign_in_.route(kTicket, {200, R"({"url":")" + sign_in_origin + R"(/realms/parvolen/desktop-handoff/enter?t=1"})"});
  // Sets the session cookie that authorize wants from the web client, then returns control to the
  // desktop application through its own URL scheme.
  Answer enter{302, "", "text/html"};
  enter.headers = {{"Set-Cookie", std::string(kSessionCookie) + "=s1; Path=/; Max-Age=2592000"},
                   {"Location", "parvolen-desktop://auth/handoff?done=1"}};
  sign_in_.route(kHandoffPage, enter);
  sign_in_.route(kLogout, {200, ""});
  sign_in_.route(kLoginPage,
                 {200, "<!doctype html><title>Sign in</title><form>Sign in to parvolen</form>", "text/html"});

  for (auto page : {kCalendarPage, kInboxPage, kChatPage, kTimePage}) {
    Answer module;
    module.make = [sign_in_origin, workspace_origin](const RecordedRequest& request) {
      return module_page(request, sign_in_origin, workspace_origin);
    };
    workspace_.route(page, module);
  }
  Answer signed_in;
  signed_in.make = workspace_callback;
  workspace_.route(kWorkspaceCallback, signed_in);
  proxy_.route(kProxyError, {502, "<!doctype html><title>Sign-in failed</title>", "text/html"});
}

// Adds to the accepted keys; those already there keep working.
void AccountService::accept_key(std::string key) {
  std::lock_guard lock(issued_->mutex);
  issued_->api_keys.insert(std::move(key));
}

// From here on a desktop authorization gets the 400 page. Codes issued earlier can still be
// redeemed, because the token check does not read this flag.
void AccountService::refuse_loopback_redirect() {
  std::lock_guard lock(issued_->mutex);
  issued_->loopback_redirect = false;
}

std::vector<std::pair<std::string, std::string>> AccountService::environment() const {
  return {{"PARVOLEN_API_HOST", api_.origin()},
          {"PARVOLEN_SIGN_IN_HOST", sign_in_.origin()},
          {"PARVOLEN_WORKSPACE_HOST", workspace_.origin()},
          {"PARVOLEN_SIGN_IN_PROXY_HOST", proxy_.origin()}};
}

}  // namespace fakes
