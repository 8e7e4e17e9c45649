#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

// The headless shell's HTTP server, made to keep answering whatever a local client does: every connection has
// a thread of its own up to a limit (beyond it a connection is answered 503 and closed on the accepting thread,
// so it never takes one), a request must arrive whole within a deadline (a client sending a byte a second is
// cut off with 408), and the port is bound exclusively (a second process cannot share it).
namespace platform::shell::headless {

struct ConnectionLimits {
  std::size_t max_connections = 512;
  std::chrono::milliseconds request_deadline{10'000};
};

class ConnectionServer final : public httplib::Server {
 public:
  explicit ConnectionServer(ConnectionLimits limits);
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // The bound port, before listening starts: accepted sockets are recognised by it.
  void listening_on(int port);
  // Called by every handler as it starts: the request on this thread's connection has arrived, so the deadline
  // no longer runs until its answer has gone out (an event stream may then stay open for as long as it likes).
  static void request_arrived();
  // Ends every connection at once, as the shell goes: nothing waits for a slow client's next byte.
  void cut_all();

 private:
  struct Connection {
    ConnectionServer* owner = nullptr;
    int socket = -1;    // the number httplib serves, to tell the next accepted socket from the live ones
    int watch_fd = -1;  // a duplicate of it, open for as long as the connection is known here
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  class Threads;
  static thread_local Connection* current_connection_;

  // The socket accept() has just returned: the one server-side socket of the port that no connection holds.
  int newest_socket();
  // Known from the accept on: registered and under the deadline.
  std::unique_ptr<Connection> open(int socket);
  void serve(Connection& connection, const std::function<void()>& process);
  void refuse(int socket);
  void set_deadline(Connection& connection, bool running);
  void watch();

  const ConnectionLimits limits_;
  int port_ = 0;
  int listening_socket_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Connection*> connections_;
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace platform::shell::headless
