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

// Back to the redirect address, as the sign-in host does for a user who is signed in already.
Answer authorize(const RecordedRequest& request) {
  auto target = core::url::Url::parse(query_value(request, "redirect_uri"));
  if (!target) return {400, "invalid redirect_uri", "text/plain"};
  target->append_query_pairs({{"code", "code-1"}, {"state", query_value(request, "state")}});
  Answer answer{302, "", "text/html"};
  answer.headers = {{"Location", target->href()}};
  return answer;
}

// A module page: with the session cookie a page of 160 elements that asks for notes on a meeting; without
// it the sign-in host's login page.
Answer module_page(const RecordedRequest& request, const std::string& sign_in_origin) {
  const auto cookie = request.header("Cookie").value_or("");
  if (cookie.find(std::string(AccountService::kSessionCookie) + "=") == std::string::npos) {
    Answer away{302, "", "text/html"};
    away.headers = {{"Location", sign_in_origin + "/realms/parvolen/login"}};
    return away;
  }
  std::string body = "<!doctype html><html><head><title>parvolen</title></head><body><main>";
  for (int i = 0; i < 160; ++i) body += "<div>item</div>";
  body +=
      "</main><script>setTimeout(function () { window.parvolenDesktop && window.parvolenDesktop.startNotes({title: "
      "'Weekly', attendeeNames: ['Ana'], meetingLink: 'https://meet.example/weekly'});"
      " new Notification('Ana', {body: 'Hello from the workspace'}); }, 1500);</script></body></html>";
  return {200, body, "text/html"};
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
  authorization.make = authorize;
  sign_in_.route(kAuthorize, authorization);
  sign_in_.route(kToken, {200, R"({"access_token":"access-1","refresh_token":"refresh-1","token_type":"Bearer"})"});
  sign_in_.route(kRevoke, {200, ""});
  sign_in_.route(kTicket, {200, R"({"url":")" + sign_in_origin + R"(/realms/parvolen/desktop-handoff/enter?t=1"})"});
  Answer enter{302, "", "text/html"};
  enter.headers = {{"Set-Cookie", std::string(kSessionCookie) + "=s1; Path=/"},
                   {"Location", "parvolen-desktop://auth/handoff?done=1"}};
  sign_in_.route(kHandoffPage, enter);
  sign_in_.route(kLogout, {200, ""});
  sign_in_.route(kLoginPage,
                 {200, "<!doctype html><title>Sign in</title><form>Sign in to parvolen</form>", "text/html"});

  for (auto page : {kCalendarPage, kInboxPage, kChatPage, kTimePage}) {
    Answer module;
    module.make = [sign_in_origin](const RecordedRequest& request) { return module_page(request, sign_in_origin); };
    workspace_.route(page, module);
  }
  proxy_.route(kProxyError, {502, "<!doctype html><title>Sign-in failed</title>", "text/html"});
}

std::vector<std::pair<std::string, std::string>> AccountService::environment() const {
  return {{"PARVOLEN_API_HOST", api_.origin()},
          {"PARVOLEN_SIGN_IN_HOST", sign_in_.origin()},
          {"PARVOLEN_WORKSPACE_HOST", workspace_.origin()},
          {"PARVOLEN_SIGN_IN_PROXY_HOST", proxy_.origin()}};
}

}  // namespace fakes
