#include "fakes/account_service.h"

namespace fakes {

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
}

}  // namespace fakes
