#pragma once

#include <string>
#include <string_view>

#include "fakes/scripted_host.h"

// The account service as the core sees it, on loopback addresses of its own: the REST API on 127.0.0.2.
// Every route the core calls has an answer a connected account with an empty calendar would get; tests
// script the answers they need and read what arrived. Further hosts of the service (sign-in, workspace,
// proxy) join here as their own ScriptedHost on the next addresses.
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

  // The account every default answer belongs to.
  static constexpr std::string_view kUserId = "user-1";
  static constexpr std::string_view kEmail = "ann@example.com";

  explicit AccountService(std::string api_address = "127.0.0.2");

  ScriptedHost& api() { return api_; }
  // What PARVOLEN_API_HOST holds to reach it: "http://127.0.0.2:PORT".
  std::string api_origin() const { return api_.origin(); }

 private:
  ScriptedHost api_;
};

}  // namespace fakes
