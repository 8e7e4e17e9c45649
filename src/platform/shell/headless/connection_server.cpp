#include "platform/shell/headless/connection_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::shell::headless {
namespace {

// Written without waiting: a client that reads nothing cannot hold the thread that writes to it.
void send_now(int fd, std::string_view text) {
  [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 21\r\n"
    "Connection: close\r\n\r\ntoo many connections\n";
constexpr std::string_view kTooSlow =
    "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 28\r\n"
    "Connection: close\r\n\r\nthe request came too slowly\n";

bool is_server_side_of(int fd, int port) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET) return false;
  if (ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) != port) return false;
  sockaddr_storage peer{};
  length = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;  // the listening socket has none
}

}  // namespace

thread_local ConnectionServer::Connection* ConnectionServer::current_connection_ = nullptr;

// One thread per connection, up to the limit; each is joined once it has ended, the rest when the server stops.
class ConnectionServer::Threads final : public httplib::TaskQueue {
 public:
  Threads(ConnectionServer& server, std::size_t limit) : server_(server), limit_(limit) {}
  ~Threads() override { shutdown(); }

  // Runs on the accepting thread, right after accept().
  void enqueue(std::function<void()> process) override {
    const int socket = server_.newest_socket();
    {
      std::lock_guard lock(mutex_);
      join_finished();
      // A socket that could not be told apart is served rather than left to block the accepting thread.
      if (running_.size() < limit_ || socket < 0) {
        const auto id = next_id_++;
        // Known before the next accept, so the next scan does not take this socket for the new one.
        auto connection = server_.open(socket);
        running_.emplace(id, std::thread([this, id, connection = std::move(connection), process = std::move(process)] {
                           server_.serve(*connection, process);
                           std::lock_guard done(mutex_);
                           finished_.push_back(id);
                         }));
        return;
      }
    }
    server_.refuse(socket);
    process();  // finds its socket shut and closes it at once
  }

  void shutdown() override {
    std::map<std::uint64_t, std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(running_);
      finished_.clear();
    }
    for (auto& [id, thread] : running) thread.join();
  }

 private:
  void join_finished() {
    for (auto id : finished_) {
      auto it = running_.find(id);
      if (it == running_.end()) continue;
      it->second.join();
      running_.erase(it);
    }
    finished_.clear();
  }

  ConnectionServer& server_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
};

ConnectionServer::ConnectionServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new Threads(*this, limits_.max_connections); };
  // SO_REUSEADDR alone: a port in TIME_WAIT can be bound again, one that another process listens on cannot.
  set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening_socket_ = sock;
  });
  // Called once an answer has gone out: the connection now waits for its next request, under the deadline.
  set_logger([](const httplib::Request&, const httplib::Response&) {
    if (Connection* connection = current_connection_) connection->owner->set_deadline(*connection, true);
  });
  watchdog_ = std::thread([this] { watch(); });
}

ConnectionServer::~ConnectionServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watchdog_.join();
}

void ConnectionServer::listening_on(int port) {
  port_ = port;
  // httplib listens with a queue of 5: a burst of connections beyond it waits a second for the SYN's retry.
  if (listening_socket_ >= 0) ::listen(listening_socket_, SOMAXCONN);
}

void ConnectionServer::request_arrived() {
  if (Connection* connection = current_connection_) connection->owner->set_deadline(*connection, false);
}

void ConnectionServer::cut_all() {
  std::lock_guard lock(mutex_);
  for (Connection* connection : connections_) ::shutdown(connection->watch_fd, SHUT_RDWR);
}

int ConnectionServer::newest_socket() {
  std::set<int> known;
  {
    std::lock_guard lock(mutex_);
    for (Connection* connection : connections_) known.insert({connection->socket, connection->watch_fd});
  }
  std::vector<int> found;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own && !known.contains(fd) && is_server_side_of(fd, port_)) found.push_back(fd);
    }
    ::closedir(fds);
  }
  // More than one: a connection that just closed left its number behind for this one; no deadline then.
  return found.size() == 1 ? found.front() : -1;
}

std::unique_ptr<ConnectionServer::Connection> ConnectionServer::open(int socket) {
  auto connection = std::make_unique<Connection>(Connection{this, socket, socket >= 0 ? ::dup(socket) : -1, {}});
  {
    std::lock_guard lock(mutex_);
    connections_.insert(connection.get());
  }
  set_deadline(*connection, true);
  return connection;
}

void ConnectionServer::serve(Connection& connection, const std::function<void()>& process) {
  current_connection_ = &connection;
  process();
  current_connection_ = nullptr;
  std::lock_guard lock(mutex_);
  connections_.erase(&connection);
  if (connection.watch_fd >= 0) ::close(connection.watch_fd);
  connection.watch_fd = -1;
}

void ConnectionServer::refuse(int socket) {
  if (socket < 0) return;
  send_now(socket, kBusy);
  ::shutdown(socket, SHUT_RDWR);
}

void ConnectionServer::set_deadline(Connection& connection, bool running) {
  {
    std::lock_guard lock(mutex_);
    if (connection.watch_fd < 0) return;
    connection.deadline =
        running ? std::optional(std::chrono::steady_clock::now() + limits_.request_deadline) : std::nullopt;
  }
  if (running) changed_.notify_all();
}

void ConnectionServer::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (Connection* connection : connections_) {
      if (!connection->deadline) continue;
      if (*connection->deadline <= now) {
        // The connection's own thread sees its socket end and closes it.
        connection->deadline.reset();
        send_now(connection->watch_fd, kTooSlow);
        ::shutdown(connection->watch_fd, SHUT_RDWR);
      } else if (!next || *connection->deadline < *next) {
        next = connection->deadline;
      }
    }
    if (next)
      changed_.wait_until(lock, *next);
    else
      changed_.wait(lock);
  }
}

}  // namespace platform::shell::headless
