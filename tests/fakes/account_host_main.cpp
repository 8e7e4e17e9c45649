// The account service and a webhook receiver for the browser tests, in one process the test drives with
// one JSON line per request on standard input, each answered by one line on standard output:
//
//   {"op":"answer","host":"api","route":"GET /v4/calendar/events","status":200,"body":"[…]"}   → {}
//       (with "once":true only the next request of the route gets it, after any queued before it)
//   {"op":"requests","host":"api"|"sign_in"|"workspace"|"webhook","route":"PATCH /v4/appointment/{id}/transcription"}
//       → [{"method","target","headers":[[name,value]…],"body"}]   (every request of the route, in order)
//   {"op":"accept_key","key":"e2e-key"}   → {}   (the API takes that key from now on, beside its own)
//
// Before the first request it prints {"env":{…},"webhook":"http://127.0.0.9:PORT/hook"}: the environment
// that points the core at the service, and the receiver's address. It serves until standard input closes.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/account_service.h"
#include "fakes/webhook_receiver.h"

namespace {

using Json = nlohmann::json;

fakes::ScriptedHost* host_named(const std::string& name, fakes::AccountService& service,
                                fakes::WebhookReceiver& receiver) {
  if (name == "api") return &service.api();
  if (name == "sign_in") return &service.sign_in();
  if (name == "workspace") return &service.workspace();
  if (name == "webhook") return &receiver;
  return nullptr;
}

Json recorded(const std::vector<fakes::RecordedRequest>& requests) {
  Json list = Json::array();
  for (const auto& request : requests) {
    Json headers = Json::array();
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    list.push_back(
        {{"method", request.method}, {"target", request.target}, {"headers", headers}, {"body", request.body}});
  }
  return list;
}

Json handle(const Json& request, fakes::AccountService& service, fakes::WebhookReceiver& receiver) {
  auto* host = host_named(request.value("host", "api"), service, receiver);
  if (!host) return {{"error", "no such host"}};
  const std::string op = request.value("op", "");
  if (op == "accept_key") {
    service.accept_key(request.value("key", ""));
    return Json::object();
  }
  const std::string route = request.value("route", "");
  if (op == "answer") {
    fakes::Answer answer{request.value("status", 200), request.value("body", ""),
                         request.value("contentType", "application/json")};
    if (request.value("once", false))
      host->answer_once(route, std::move(answer));
    else
      host->answer(route, std::move(answer));
    return Json::object();
  }
  if (op == "requests") return recorded(host->requests(route));
  return {{"error", "unknown op " + op}};
}

}  // namespace

int main() {
  fakes::AccountService service;
  fakes::WebhookReceiver receiver;
  Json env = Json::object();
  for (const auto& [name, value] : service.environment()) env[name] = value;
  std::cout << Json{{"env", env}, {"webhook", receiver.url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const Json request = Json::parse(line, nullptr, false);
    const Json answer = request.is_discarded() ? Json{{"error", "not JSON"}} : handle(request, service, receiver);
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
