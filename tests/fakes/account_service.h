#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/scripted_host.h"

// The account service as the core sees it, on loopback addresses of its own: the REST API on 127.0.0.2.
// Every route the core calls has an answer a connected account with an empty calendar would get; tests
// script the answers they need and read what arrived. Further hosts of the service (sign-in, workspace,
// proxy) join here as their own ScriptedHost on the next addresses.
//
// It checks what the real service checks, before any answer, scripted ones included:
//   - the API takes only "Authorization: Bearer" with a key it knows: kApiKey, a personal access token it
//     minted, or a key a test adds with accept_key(); anything else is answered 401;
//   - the authorization endpoint knows the clients "desktop" (a loopback redirect to /callback), "mobile"
//     ("parvolen://auth/callback") and "web" (the workspace's /auth/callback); the first two must send an
//     S256 code challenge;
//   - the token endpoint takes a code once, from the client it was issued to, with the redirect address it
//     was issued for and the verifier whose S256 digest is the challenge; a refresh token only from its
//     client (400 with an OAuth error otherwise);
//   - minting a personal access token and asking for a hand-off ticket take an access token it issued.
namespace fakes {

class AccountService {
 public:
  // Route names of the API host, for answer() and requests().
  static constexpr std::string_view kUserMe = "GET /v4/user/me";
  static constexpr std::string_view kToday = "GET /v4/appointment/today";
  static constexpr std::string_view kPaginated = "GET /v4/appointment/paginated";
  static constexpr std::string_view kCalendarEvents = "GET /v4/calendar/events";
  static constexpr std::string_view kNotetaker = "GET /v4/notetaker/meetings/upcoming";
  static constexpr std::string_view kTranscription = "PATCH /v4/appointment/{id}/transcription";
  static constexpr std::string_view kUnreadSummary = "GET /conversations/unread-summary";
  static constexpr std::string_view kConversations = "GET /conversations";
  static constexpr std::string_view kCrm = "GET /crm";
  static constexpr std::string_view kScopes = "GET /scopes";
  static constexpr std::string_view kCalendarV2 = "GET /calendar/v2/{userId}";
  static constexpr std::string_view kPersonalAccessToken = "POST /personal-access-token";

  // The sign-in host's routes (realm "/realms/parvolen").
  static constexpr std::string_view kAuthorize = "GET /realms/parvolen/protocol/openid-connect/auth";
  static constexpr std::string_view kToken = "POST /realms/parvolen/protocol/openid-connect/token";
  static constexpr std::string_view kRevoke = "POST /realms/parvolen/protocol/openid-connect/revoke";
  static constexpr std::string_view kTicket = "POST /realms/parvolen/desktop-handoff/ticket";
  static constexpr std::string_view kHandoffPage = "GET /realms/parvolen/desktop-handoff/enter";
  static constexpr std::string_view kLogout = "POST /realms/parvolen/desktop-handoff/logout";
  static constexpr std::string_view kLoginPage = "GET /realms/parvolen/login";
  // The workspace's module pages and the sign-in proxy's error page.
  static constexpr std::string_view kCalendarPage = "GET /calendar";
  static constexpr std::string_view kInboxPage = "GET /conversations";
  static constexpr std::string_view kChatPage = "GET /team-chat";
  static constexpr std::string_view kTimePage = "GET /projects";
  static constexpr std::string_view kProxyError = "GET /oauth2/{page}";
  // Where the web application's own sign-in comes back to the workspace.
  static constexpr std::string_view kWorkspaceCallback = "GET /auth/callback";
  // The sign-in host's session cookie, set by the hand-off page, and the workspace's own, set when the web
  // application's sign-in round through the sign-in host comes back.
  static constexpr std::string_view kSessionCookie = "parvolen_session";
  static constexpr std::string_view kWorkspaceCookie = "parvolen_workspace";
  // The background of the calendar page; the other module pages have another.
  static constexpr const char* kCalendarColour = "#1e5fd9";

  // The account every default answer belongs to.
  static constexpr std::string_view kUserId = "user-1";
  static constexpr std::string_view kEmail = "ann@example.com";
  // What that account holds from before: an API key, and the tokens of an earlier desktop sign-in.
  static constexpr std::string_view kApiKey = "key-1";
  static constexpr std::string_view kAccessToken = "access-1";
  static constexpr std::string_view kRefreshToken = "refresh-1";

  explicit AccountService(std::string api_address = "127.0.0.2");

  // From now on the API takes this key as well.
  void accept_key(std::string key);
  // As a sign-in host that has no loopback redirect for the desktop client: its authorization answers 400.
  void refuse_loopback_redirect();

  ScriptedHost& api() { return api_; }
  // What PARVOLEN_API_HOST holds to reach it: "http://127.0.0.2:PORT".
  std::string api_origin() const { return api_.origin(); }

  // The sign-in host on 127.0.0.3: its authorization endpoint sends the browser straight back to the
  // redirect address with a code ("code-1", then "code-2" for the next request) and the request's state (as
  // a user already signed in there would be); the token endpoint answers "access-1" and "refresh-1"; a
  // hand-off ticket leads to a page that sets the session cookie and redirects to the completion address.
  ScriptedHost& sign_in() { return sign_in_; }
  std::string sign_in_origin() const { return sign_in_.origin(); }
  // The workspace on 127.0.0.4: module pages that render over 150 elements with the workspace's cookie (the
  // calendar's calls window.parvolenDesktop); a visitor without one goes through the sign-in host's authorization for
  // the client "web", which sends it back with a code while the sign-in session cookie is there, else to the login
  // page.
  ScriptedHost& workspace() { return workspace_; }
  // The sign-in proxy on 127.0.0.5.
  ScriptedHost& proxy() { return proxy_; }
  // The environment that points the core at every host of the fake.
  std::vector<std::pair<std::string, std::string>> environment() const;

  struct Issued;

 private:
  std::shared_ptr<Issued> issued_;
  ScriptedHost api_;
  ScriptedHost sign_in_{"127.0.0.3"};
  ScriptedHost workspace_{"127.0.0.4"};
  ScriptedHost proxy_{"127.0.0.5"};
};

}  // namespace fakes
