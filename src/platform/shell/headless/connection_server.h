#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The headless shell's HTTP server, made to keep answering whatever a local client does. A connection gets
// no thread until its request head has arrived whole: until then it waits in one watcher, under a short
// deadline (408 past it). Beyond a number of them one waiting connection makes room, the one least likely to
// bring the token: first the oldest whose head has begun without it (answered 503; a page sends its head
// at once), then the oldest that has sent nothing yet (closed unanswered: it asked nothing, and a browser's
// connection opened ahead of its request may stay quiet for a while), last one whose head already shows the
// token. A head that
// carries the token gets a thread of its own, up to a limit no client without the token can touch; one
// that does not gets one of a few. A connection beyond its limit is answered 503 and closed without a
// thread. A request must arrive whole within a deadline from its first byte (a client sending a byte a
// second is cut off with 408), a kept-alive connection waits for its next request longer than it tells the
// client, answers go out without waiting for more to send (no Nagle delay on a kept-alive connection), and
// the port is bound exclusively (a second process cannot share it).
namespace platform::shell::headless {

struct ConnectionLimits {
  std::size_t max_connections = 512;  // with a thread, having shown the token
  std::size_t max_unproven = 16;      // with a thread, not having shown it
  std::size_t max_waiting = 256;      // without a thread, their head still arriving
  std::chrono::milliseconds request_deadline{10'000};
  std::chrono::milliseconds head_deadline{3'000};  // for a head, and for a whole request without the token
};

class ConnectionServer final : public httplib::Server {
 public:
  // carries_token tells whether a request head (up to its blank line) shows the token.
  ConnectionServer(ConnectionLimits limits, std::function<bool(std::string_view head)> carries_token);
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Once bound, before listening starts.
  void before_listening();
  // Called by every handler as it starts: the request on this thread's connection has arrived, so the deadline
  // no longer runs until its answer has gone out (an event stream may then stay open for as long as it likes).
  static void request_arrived();
  // Called by a handler that left part of its request unread: the connection ends after this answer.
  static void close_after_answer();
  // Ends every connection at once, as the shell goes: nothing waits for a slow client's next byte.
  void cut_all();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    ConnectionServer* owner = nullptr;
    int watch_fd = -1;  // a duplicate of the socket httplib serves, open for as long as the connection is known
    std::chrono::milliseconds deadline_length{0};
    std::optional<Clock::time_point> deadline;
    bool close_after_answer = false;
  };
  // How far a head has come: nothing yet, part of it (with the token among its whole lines or not), all of it.
  enum class Head { silent, arriving, arriving_with_token, with_token, without_token, gone };
  // A connection whose head is still arriving: its socket, and httplib's work on it for once it has.
  struct Waiting {
    int socket = -1;
    std::function<void()> process;
    Clock::time_point deadline;
    Head head = Head::silent;
  };
  static bool still_arriving(Head head) {
    return head == Head::silent || head == Head::arriving || head == Head::arriving_with_token;
  }
  // With mutex_ held: the waiting connection to make room, taken out of the watch.
  Waiting evict_one();
  class Threads;
  friend class Threads;
  static thread_local Connection* current_connection_;

  // httplib's work on one connection, done here to learn its socket at the accept.
  bool process_and_close_socket(socket_t socket) override;
  // On the accepting thread, for every connection.
  void accepted(int socket, std::function<void()> process);
  Head read_head(int socket) const;
  // A connection whose head has arrived: a thread of its class, else 503.
  void settle(Waiting waiting, bool with_token);
  void refuse(const Waiting& waiting, std::string_view answer);
  std::unique_ptr<Connection> open(int socket, bool with_token);
  void serve(Connection& connection, const std::function<void()>& process);
  void set_deadline(Connection& connection, bool running);
  // Wakes the watcher when a deadline comes before the one it sleeps towards.
  void deadline_set(Clock::time_point deadline);
  void watch();
  std::chrono::milliseconds head_deadline() const;

  const ConnectionLimits limits_;
  const std::function<bool(std::string_view)> carries_token_;
  int listening_socket_ = -1;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd the watcher polls beside the waiting sockets

  std::mutex mutex_;
  std::map<int, Waiting> waiting_;
  std::set<Connection*> connections_;
  std::optional<Clock::time_point> next_wake_;
  bool stopping_ = false;

  std::mutex threads_mutex_;
  Threads* threads_ = nullptr;  // while httplib listens
  std::thread watcher_;
};

}  // namespace platform::shell::headless
