#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A scripted HTTP host on a loopback address of its own (127.0.0.2, 127.0.0.3 …; Linux routes all of
// 127/8 to the loopback device), as the fakes of outside services need: named routes with a default
// answer each, answers a test scripts per route, and a record of every request exactly as it was sent.
namespace fakes {

struct RecordedRequest {
  std::string route;  // the matching route ("GET /v4/user/me"), "" when none matched
  std::string method;
  std::string target;  // as sent: the still-encoded path, then '?' and the query
  std::string path;    // the target's path, still encoded
  std::string query;   // the raw query text, "" without one
  std::vector<std::pair<std::string, std::string>> query_pairs;  // form-decoded, in the order sent
  std::vector<std::pair<std::string, std::string>> headers;      // in the order sent, names as sent
  std::string body;
  std::chrono::steady_clock::time_point arrived;  // when its handling began

  std::optional<std::string> header(std::string_view name) const;  // the first with that name, any case
  std::vector<std::string> header_names() const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before answering
  bool held = false;                   // answers only once release() was called (or the host stops)
  bool silent = false;                 // never answers; the request hangs until release() or the host stops
  // Before answering, waits (up to 10 s) until this many requests have been handled at once.
  std::size_t hold_until_in_flight = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // sent with the answer (Location, Set-Cookie …)
  // When set, makes the answer from the request (a redirect that carries the request's state, say).
  std::function<Answer(const RecordedRequest&)> make;
};

class ScriptedHost {
 public:
  explicit ScriptedHost(std::string address);
  ~ScriptedHost();  // releases held requests, stops serving and joins its threads
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  const std::string& address() const { return address_; }
  int port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.2:PORT"

  // A route is "METHOD /path", where a segment "{name}" stands for any one non-empty segment as sent.
  // Requests that match no route are recorded and answered 404.
  void route(std::string_view route, Answer default_answer);
  // From now on the route answers this (every time).
  void answer(std::string_view route, Answer answer);
  // The next request of the route gets this answer; queued answers go first, one request each.
  void answer_once(std::string_view route, Answer answer);
  // Looks at every request of a route before the route answers, as a real service checks what it is sent:
  // an answer the check gives goes out instead (and uses up no scripted answer). Set before serving begins.
  using Check = std::function<std::optional<Answer>(const RecordedRequest&)>;
  void check(Check check);
  // Sees every answer as it goes out, scripted ones included (a service noting the tokens it handed out).
  using Observer = std::function<void(const RecordedRequest&, const Answer&)>;
  void observe(Observer observer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view route) const;
  std::size_t count(std::string_view route) const;
  // Waits until the route has had `count` requests; false on time-out.
  bool wait_for(std::string_view route, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The most requests that were being handled at the same time.
  std::size_t max_in_flight() const;
  // Lets held requests be answered and silent ones end without an answer, from now on.
  void release();
  void clear_requests();

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Answer standing;
    std::deque<Answer> queued;
  };
  void handle(const httplib::Request& request, httplib::Response& response);
  std::string match(std::string_view method, std::string_view path) const;
  void accept_loop();
  void relay(int client);

  // Requests reach the host through a relay of its own that keeps each request's head as it was sent
  // (the HTTP server reads headers into a map, which loses their order), then pass to the HTTP server.
  std::string address_;
  int port_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Route, std::less<>> routes_;
  Check check_;
  Observer observer_;
  std::vector<RecordedRequest> requests_;
  std::map<int, std::string> heads_;  // by the relay's local port towards the HTTP server
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  httplib::Server server_;
  int server_port_ = -1;
  int front_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<std::thread> relays_;  // guarded by mutex_
  std::thread server_thread_;
  std::thread accept_thread_;
};

}  // namespace fakes
