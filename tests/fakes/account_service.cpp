#include "fakes/account_service.h"

#include <string>

#include "core/url.h"

namespace fakes {
namespace {

std::string query_value(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.query_pairs)
    if (key == name) return value;
  return "";
}

std::string cookies(const RecordedRequest& request) { return request.header("Cookie").value_or(""); }

bool has_cookie(const RecordedRequest& request, std::string_view name) {
  return cookies(request).find(std::string(name) + "=") != std::string::npos;
}

Answer redirect(const std::string& location) {
  Answer answer{302, "", "text/html"};
  answer.headers = {{"Location", location}};
  return answer;
}

// Back to the redirect address with a code. The web workspace's own client gets one only while the sign-in
// host's session cookie is there (set by a hand-off); everyone else is treated as signed in already.
Answer authorize(const RecordedRequest& request, const std::string& sign_in_origin) {
  if (query_value(request, "client_id") == "web" && !has_cookie(request, AccountService::kSessionCookie))
    return redirect(sign_in_origin + "/realms/parvolen/login");
  auto target = core::url::Url::parse(query_value(request, "redirect_uri"));
  if (!target) return {400, "invalid redirect_uri", "text/plain"};
  target->append_query_pairs({{"code", "code-1"}, {"state", query_value(request, "state")}});
  return redirect(target->href());
}

// A module page: with the workspace's cookie a page of 160 elements on a colour of its own (so a screenshot
// shows where its view lies), the calendar's asking for notes on a meeting and sending a notification;
// without the cookie a round through the sign-in host, as the web application signs itself in.
Answer module_page(const RecordedRequest& request, const std::string& sign_in_origin,
                   const std::string& workspace_origin) {
  if (!has_cookie(request, AccountService::kWorkspaceCookie)) {
    auto sign_in = core::url::Url::parse(sign_in_origin + "/realms/parvolen/protocol/openid-connect/auth");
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
  Answer answer = redirect(back.starts_with('/') ? back : "/calendar");
  answer.headers.push_back(
      {"Set-Cookie", std::string(AccountService::kWorkspaceCookie) + "=w1; Path=/; Max-Age=2592000"});
  return answer;
}

}  // namespace

AccountService::AccountService(std::string api_address) : api_(std::move(api_address)) {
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

  const std::string sign_in_origin = sign_in_.origin();
  Answer authorization;
  authorization.make = [sign_in_origin](const RecordedRequest& request) { return authorize(request, sign_in_origin); };
  sign_in_.route(kAuthorize, authorization);
  sign_in_.route(kToken, {200, R"({"access_token":"access-1","refresh_token":"refresh-1","token_type":"Bearer"})"});
  sign_in_.route(kRevoke, {200, ""});
  sign_in_.route(kTicket, {200, R"({"url":")" + sign_in_origin + R"(/realms/parvolen/desktop-handoff/enter?t=1"})"});
  Answer enter{302, "", "text/html"};
  enter.headers = {{"Set-Cookie", std::string(kSessionCookie) + "=s1; Path=/; Max-Age=2592000"},
                   {"Location", "parvolen-desktop://auth/handoff?done=1"}};
  sign_in_.route(kHandoffPage, enter);
  sign_in_.route(kLogout, {200, ""});
  sign_in_.route(kLoginPage,
                 {200, "<!doctype html><title>Sign in</title><form>Sign in to parvolen</form>", "text/html"});

  const std::string workspace_origin = workspace_.origin();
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

std::vector<std::pair<std::string, std::string>> AccountService::environment() const {
  return {{"PARVOLEN_API_HOST", api_.origin()},
          {"PARVOLEN_SIGN_IN_HOST", sign_in_.origin()},
          {"PARVOLEN_WORKSPACE_HOST", workspace_.origin()},
          {"PARVOLEN_SIGN_IN_PROXY_HOST", proxy_.origin()}};
}

}  // namespace fakes
