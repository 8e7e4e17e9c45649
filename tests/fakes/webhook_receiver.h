#pragma once

#include <string>
#include <vector>

#include "fakes/scripted_host.h"

// A receiver of webhook deliveries on a loopback address of its own: every POST to "/hook" recorded with
// its raw body and headers, answered 200 unless a test scripts other answers (statuses, delays, a redirect
// to "/elsewhere", which records whether it was followed).
namespace fakes {

class WebhookReceiver : public ScriptedHost {
 public:
  static constexpr const char* kHook = "POST /hook";
  static constexpr const char* kElsewhere = "POST /elsewhere";

  explicit WebhookReceiver(std::string address = "127.0.0.9") : ScriptedHost(std::move(address)) {
    route(kHook, Answer{200, R"({"received":true})"});
    route(kElsewhere, Answer{200, ""});
    route("GET /elsewhere", Answer{200, ""});
  }

  std::string url() const { return origin() + "/hook"; }
  std::vector<RecordedRequest> deliveries() const { return requests(kHook); }

  // Answers from now on, in order, one request each.
  void then(std::initializer_list<Answer> answers) {
    for (const auto& answer : answers) answer_once(kHook, answer);
  }
  static Answer status(int code, std::string body = "") { return Answer{code, std::move(body), "text/plain"}; }
  Answer redirect(int code = 302) const {
    Answer answer{code, "", "text/plain"};
    answer.headers.emplace_back("Location", origin() + "/elsewhere");
    return answer;
  }
};

}  // namespace fakes
