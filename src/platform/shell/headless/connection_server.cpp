#include "platform/shell/headless/connection_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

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

// Beyond this a head is no page's: it is read as one without the token, and httplib refuses it.
constexpr std::size_t kHeadPeek = 64 * 1024;

// Waits up to `timeout` for the socket to be ready for `events`.
bool ready_for(int socket, short events, std::chrono::microseconds timeout) {
  pollfd entry{socket, events, 0};
  const auto ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
  int n;
  do n = ::poll(&entry, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

// httplib's stream over one request's socket, as its own accept loop makes one: reads through a buffer (the
// head is read a byte at a time), each read and write waits at most its timeout, and a socket whose peer
// has gone is no longer writable, which ends an event stream.
class SocketStream final : public httplib::Stream {
 public:
  SocketStream(int socket, std::chrono::microseconds read_timeout, std::chrono::microseconds write_timeout)
      : socket_(socket), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  bool is_readable() const override { return ready_for(socket_, POLLIN, read_timeout_); }
  bool is_writable() const override {
    if (!ready_for(socket_, POLLOUT, write_timeout_)) return false;
    if (!ready_for(socket_, POLLIN, std::chrono::microseconds(0))) return true;
    char byte;
    return receive(&byte, 1, MSG_PEEK) > 0;
  }
  ssize_t read(char* data, std::size_t size) override {
    if (offset_ < filled_) {
      const std::size_t n = std::min(size, filled_ - offset_);
      std::memcpy(data, buffer_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    if (size >= buffer_.size()) return receive(data, size, 0);
    offset_ = filled_ = 0;
    const ssize_t n = receive(buffer_.data(), buffer_.size(), 0);
    if (n <= 0) return n;
    filled_ = static_cast<std::size_t>(n);
    offset_ = std::min(size, filled_);
    std::memcpy(data, buffer_.data(), offset_);
    return static_cast<ssize_t>(offset_);
  }
  ssize_t write(const char* data, std::size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(socket_, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return socket_; }

 private:
  ssize_t receive(char* data, std::size_t size, int flags) const {
    ssize_t n;
    do n = ::recv(socket_, data, size, flags);
    while (n < 0 && errno == EINTR);
    return n;
  }
  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (get(socket_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (storage.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
      ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (storage.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  const int socket_;
  const std::chrono::microseconds read_timeout_;
  const std::chrono::microseconds write_timeout_;
  std::array<char, 4096> buffer_{};
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};

// Set while the accepting thread asks httplib's work on a connection for its socket.
thread_local int* asked_for_socket = nullptr;

void set_no_delay(int socket) {
  int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

}  // namespace

thread_local ConnectionServer::Connection* ConnectionServer::current_connection_ = nullptr;

// The threads of the connections, counted by class; each is joined once it has ended, the rest when the
// server stops. The watcher hands connections over for as long as httplib listens.
class ConnectionServer::Threads final : public httplib::TaskQueue {
 public:
  explicit Threads(ConnectionServer& server) : server_(server) {
    std::lock_guard lock(server_.threads_mutex_);
    server_.threads_ = this;
  }
  ~Threads() override { shutdown(); }

  // Runs on the accepting thread, right after accept(). httplib's work on the connection names its socket
  // when asked (process_and_close_socket below), and is done later, once its head has arrived.
  void enqueue(std::function<void()> process) override {
    int socket = -1;
    asked_for_socket = &socket;
    process();
    asked_for_socket = nullptr;
    server_.accepted(socket, std::move(process));
  }

  // A thread for the connection, when its class has room.
  bool start(int socket, bool with_token, std::function<void()>& process) {
    std::lock_guard lock(mutex_);
    join_finished();
    std::size_t& count = with_token ? with_token_ : without_token_;
    const std::size_t limit = with_token ? server_.limits_.max_connections : server_.limits_.max_unproven;
    if (stopped_ || count >= limit) return false;
    ++count;
    spawn(server_.open(socket, with_token), std::move(process), &count);
    return true;
  }

  void shutdown() override {
    {
      std::lock_guard lock(server_.threads_mutex_);
      if (server_.threads_ == this) server_.threads_ = nullptr;
    }
    std::map<std::uint64_t, std::thread> running;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      running.swap(running_);
      finished_.clear();
    }
    for (auto& [id, thread] : running) thread.join();
  }

 private:
  void spawn(std::unique_ptr<Connection> connection, std::function<void()> process, std::size_t* count) {
    const auto id = next_id_++;
    running_.emplace(id,
                     std::thread([this, id, count, connection = std::move(connection), process = std::move(process)] {
                       server_.serve(*connection, process);
                       std::lock_guard done(mutex_);
                       --*count;
                       finished_.push_back(id);
                     }));
  }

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
  std::mutex mutex_;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
  std::size_t with_token_ = 0;
  std::size_t without_token_ = 0;
  bool stopped_ = false;
};

ConnectionServer::ConnectionServer(ConnectionLimits limits, std::function<bool(std::string_view head)> carries_token)
    : limits_(limits), carries_token_(std::move(carries_token)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error("the headless shell cannot watch its connections");
  }
  new_task_queue = [this] { return new Threads(*this); };
  // SO_REUSEADDR alone: a port in TIME_WAIT can be bound again, one that another process listens on cannot.
  // Accepted sockets inherit TCP_NODELAY; each sets it again as it arrives.
  set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    set_no_delay(sock);
    listening_socket_ = sock;
  });
  // Called once an answer has gone out, also one given before any handler ran: the connection now waits for
  // its next request, which has its deadline from its first byte.
  set_logger([](const httplib::Request&, const httplib::Response&) {
    if (Connection* connection = current_connection_) connection->owner->set_deadline(*connection, false);
  });
  watcher_ = std::thread([this] { watch(); });
}

ConnectionServer::~ConnectionServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  watcher_.join();
  for (auto& [fd, waiting] : waiting_) ::close(waiting.socket);
  ::close(epoll_);
  ::close(wake_);
}

void ConnectionServer::before_listening() {
  // httplib listens with a queue of 5: a burst of connections beyond it waits a second for the SYN's retry.
  if (listening_socket_ >= 0) ::listen(listening_socket_, SOMAXCONN);
}

void ConnectionServer::request_arrived() {
  if (Connection* connection = current_connection_) connection->owner->set_deadline(*connection, false);
}

void ConnectionServer::close_after_answer() {
  if (Connection* connection = current_connection_) connection->close_after_answer = true;
}

void ConnectionServer::cut_all() {
  std::vector<Waiting> cut;
  {
    std::lock_guard lock(mutex_);
    for (Connection* connection : connections_) ::shutdown(connection->watch_fd, SHUT_RDWR);
    for (auto& [fd, waiting] : waiting_) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      cut.push_back(std::move(waiting));
    }
    waiting_.clear();
  }
  for (const Waiting& waiting : cut) refuse(waiting, {});
}

std::chrono::milliseconds ConnectionServer::head_deadline() const {
  return std::min(limits_.head_deadline, limits_.request_deadline);
}

bool ConnectionServer::process_and_close_socket(socket_t socket) {
  if (asked_for_socket) {
    *asked_for_socket = socket;
    return true;
  }
  // httplib's keep-alive loop: requests one after another while the next one starts within the keep-alive
  // time, and the server listens. Every answer tells the client that time ("Keep-Alive: timeout=5"); the
  // connection is kept twice as long, so a client whose timer fires late (a busy process) never sends its
  // request into a connection closing under it, which it would see as "other side closed".
  using std::chrono::seconds, std::chrono::microseconds;
  const microseconds read_timeout = seconds(read_timeout_sec_) + microseconds(read_timeout_usec_);
  const microseconds write_timeout = seconds(write_timeout_sec_) + microseconds(write_timeout_usec_);
  bool processed = false;
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    const auto give_up = Clock::now() + 2 * seconds(keep_alive_timeout_sec_);
    bool next = false;
    while (!next && svr_sock_ != INVALID_SOCKET && Clock::now() < give_up)
      next = ready_for(socket, POLLIN, std::chrono::milliseconds(100));
    if (!next) break;
    if (Connection* connection = current_connection_) set_deadline(*connection, true);
    SocketStream stream(socket, read_timeout, write_timeout);
    bool closed = false;
    processed = process_request(stream, left == 1, closed, nullptr);
    if (!processed || closed || (current_connection_ && current_connection_->close_after_answer)) break;
  }
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  return processed;
}

void ConnectionServer::accepted(int socket, std::function<void()> process) {
  set_no_delay(socket);
  Waiting waiting{socket, std::move(process), Clock::now() + head_deadline()};
  // Most clients send their head with the connection: it is read at once.
  waiting.head = read_head(socket);
  switch (waiting.head) {
    case Head::gone:
      return refuse(waiting, {});
    case Head::with_token:
      return settle(std::move(waiting), true);
    case Head::without_token:
      return settle(std::move(waiting), false);
    default:
      break;
  }
  std::optional<Waiting> evicted;
  const Clock::time_point deadline = waiting.deadline;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= limits_.max_waiting && !waiting_.empty()) evicted = evict_one();
    // Edge-triggered: the head is only looked at, so a level would keep reporting what is already there.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = socket;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event);
    waiting_.emplace(socket, std::move(waiting));
  }
  // A connection that has asked nothing gets no answer.
  if (evicted)
    refuse(*evicted, evicted->head == Head::silent || evicted->head == Head::gone ? std::string_view() : kBusy);
  deadline_set(deadline);
}

ConnectionServer::Waiting ConnectionServer::evict_one() {
  using Entry = std::map<int, Waiting>::iterator;
  const auto rank = [](Head head) {
    switch (head) {
      case Head::silent:
        return 1;
      case Head::arriving_with_token:
        return 2;
      case Head::with_token:
        return 3;
      default:
        return 0;
    }
  };
  // Heads begun without the token (and connections gone), the oldest first; then the quiet ones, the
  // youngest first: an older one has been given its time and may yet be a page's; then those that show the
  // token, the oldest first.
  const auto goes_before = [&](Entry a, Entry b) {
    const int first = rank(a->second.head);
    const int second = rank(b->second.head);
    if (first != second) return first < second;
    return first == 1 ? a->second.deadline > b->second.deadline : a->second.deadline < b->second.deadline;
  };
  // Under a burst of connections the watcher lags behind: what it last saw of a head may be out of date.
  // The oldest quiet ones are read again (they have had the longest to send or to go), then whichever is
  // chosen, until the choice holds.
  constexpr std::size_t kLooks = 32;
  std::vector<Entry> quiet;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
    if (it->second.head == Head::silent) quiet.push_back(it);
  std::ranges::sort(quiet, {}, [](Entry entry) { return entry->second.deadline; });
  std::set<int> looked;
  for (std::size_t i = 0; i < quiet.size() && i < kLooks; ++i) {
    quiet[i]->second.head = read_head(quiet[i]->first);
    looked.insert(quiet[i]->first);
  }
  Entry chosen = waiting_.begin();
  while (true) {
    chosen = waiting_.begin();
    for (auto it = std::next(waiting_.begin()); it != waiting_.end(); ++it)
      if (goes_before(it, chosen)) chosen = it;
    const Head seen = chosen->second.head;
    if (looked.contains(chosen->first) || !(seen == Head::silent || seen == Head::arriving)) break;
    looked.insert(chosen->first);
    if ((chosen->second.head = read_head(chosen->first)) == seen) break;
  }
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, chosen->first, nullptr);
  Waiting evicted = std::move(chosen->second);
  waiting_.erase(chosen);
  return evicted;
}

ConnectionServer::Head ConnectionServer::read_head(int socket) const {
  thread_local std::string buffer(kHeadPeek, '\0');
  const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Head::gone;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Head::silent : Head::gone;
  const std::string_view arrived(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t blank = arrived.find("\r\n\r\n");
  if (blank != std::string_view::npos)
    return carries_token_(arrived.substr(0, blank + 4)) ? Head::with_token : Head::without_token;
  if (static_cast<std::size_t>(n) == buffer.size()) return Head::without_token;
  // Only whole lines tell: the end of a line still arriving may yet change what it says.
  const std::size_t lines = arrived.rfind("\r\n");
  const bool shows_token = lines != std::string_view::npos && carries_token_(arrived.substr(0, lines + 2));
  return shows_token ? Head::arriving_with_token : Head::arriving;
}

void ConnectionServer::settle(Waiting waiting, bool with_token) {
  {
    std::lock_guard lock(threads_mutex_);
    if (threads_ && threads_->start(waiting.socket, with_token, waiting.process)) return;
  }
  refuse(waiting, kBusy);
}

void ConnectionServer::refuse(const Waiting& waiting, std::string_view answer) {
  if (!answer.empty()) send_now(waiting.socket, answer);
  ::close(waiting.socket);
}

std::unique_ptr<ConnectionServer::Connection> ConnectionServer::open(int socket, bool with_token) {
  auto connection = std::make_unique<Connection>(
      Connection{this, ::dup(socket), with_token ? limits_.request_deadline : head_deadline(), {}});
  {
    std::lock_guard lock(mutex_);
    connections_.insert(connection.get());
  }
  set_deadline(*connection, true);
  return connection;
}

void ConnectionServer::serve(Connection& connection, const std::function<void()>& process) {
  current_connection_ = &connection;
  process();  // closes the socket
  current_connection_ = nullptr;
  std::lock_guard lock(mutex_);
  connections_.erase(&connection);
  if (connection.watch_fd >= 0) ::close(connection.watch_fd);
  connection.watch_fd = -1;
}

void ConnectionServer::set_deadline(Connection& connection, bool running) {
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(mutex_);
    if (connection.watch_fd < 0) return;
    if (running) deadline = Clock::now() + connection.deadline_length;
    connection.deadline = deadline;
  }
  if (deadline) deadline_set(*deadline);
}

void ConnectionServer::deadline_set(Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    if (next_wake_ && *next_wake_ <= deadline) return;
    next_wake_ = deadline;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void ConnectionServer::watch() {
  std::vector<epoll_event> events(64);
  while (true) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      next_wake_.reset();
      auto sooner = [this](Clock::time_point deadline) {
        if (!next_wake_ || deadline < *next_wake_) next_wake_ = deadline;
      };
      for (const auto& [fd, waiting] : waiting_) sooner(waiting.deadline);
      for (const Connection* connection : connections_)
        if (connection->deadline) sooner(*connection->deadline);
      if (next_wake_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_wake_ - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      }
    }
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);

    std::vector<Waiting> gone, too_slow;
    std::vector<std::pair<Waiting, bool>> arrived;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
          std::uint64_t count = 0;
          [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
          continue;
        }
        auto it = waiting_.find(fd);
        if (it == waiting_.end()) continue;
        const Head head = read_head(fd);
        if (still_arriving(head)) {
          it->second.head = head;
          continue;
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        if (head == Head::gone)
          gone.push_back(std::move(it->second));
        else
          arrived.emplace_back(std::move(it->second), head == Head::with_token);
        waiting_.erase(it);
      }
      const auto now = Clock::now();
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.deadline > now) {
          ++it;
          continue;
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
        too_slow.push_back(std::move(it->second));
        it = waiting_.erase(it);
      }
      for (Connection* connection : connections_) {
        if (!connection->deadline || *connection->deadline > now) continue;
        // The connection's own thread sees its socket end and closes it.
        connection->deadline.reset();
        send_now(connection->watch_fd, kTooSlow);
        ::shutdown(connection->watch_fd, SHUT_RDWR);
      }
    }
    for (const Waiting& waiting : gone) refuse(waiting, {});
    for (const Waiting& waiting : too_slow) refuse(waiting, kTooSlow);
    for (auto& [waiting, with_token] : arrived) settle(std::move(waiting), with_token);
  }
}

}  // namespace platform::shell::headless
