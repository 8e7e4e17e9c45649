/*
 * Puts a raw TCP relay in front of an httplib server, so that a test can script answers and look
 * at requests as they were sent. accept_loop() gives each client connection a relay() thread,
 * which stores the head in heads_ under its own local port before passing it on; handle() finds it
 * again by the request's remote port, records the request and picks the answer. Routes, records,
 * heads and in-flight counts are shared under mutex_, and changed_ wakes the threads waiting on
 * them. The wake_ pipe ends the polling threads when the host is destroyed.
 */
#include "fakes/scripted_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/url.h"

namespace fakes {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Skips the leading slash and keeps empty segments, so a trailing slash counts: "/a/b" gives "a"
// and "b", "/a/" gives "a" and "", and "/" gives a single "".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

sockaddr_in socket_address(const std::string& address, int port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
    throw std::runtime_error("scripted host: not an IPv4 address: " + address);
  return where;
}

// Finds the port the kernel chose: for front_ after binding to port 0, and for a relay's socket
// after connecting, where it becomes the key into heads_.
int local_port(int socket) {
  sockaddr_in where{};
  socklen_t length = sizeof where;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
  return ntohs(where.sin_port);
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE, which would end the test process.
bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The request line and headers of a request head.
void read_head(std::string_view head, RecordedRequest& request) {
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    start = end + 2;
    if (line.empty()) break;
    if (first) {
      first = false;
      // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // from 4 on.
      const auto space = line.find(' ');
      const auto last = line.rfind(' ');
      request.method = std::string(line.substr(0, space));
      request.target = std::string(line.substr(space + 1, last - space - 1));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Without a '?' the npos makes substr() take the whole target as the path, and the query stays
  // empty.
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  request.query_pairs = core::url::form_decode(request.query);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// The HTTP server binds first because relays connect to server_port_; the accept thread starts
// last, when front_, wake_ and the running server are all there for it.
ScriptedHost::ScriptedHost(std::string address) : address_(std::move(address)) {
  // One request per connection, so each connection's head is the head of its one request.
  server_.set_keep_alive_max_count(1);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);
  server_port_ = server_.bind_to_any_port(address_);
  if (server_port_ < 0) throw std::runtime_error("scripted host: cannot bind " + address_);
  // listen_after_bind() blocks until stop(), so it needs a thread of its own.
  server_thread_ = std::thread([this] { server_.listen_after_bind(); });

  front_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(front_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in where = socket_address(address_, 0);
  if (::bind(front_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(front_, 64) != 0)
    throw std::runtime_error("scripted host: cannot listen on " + address_);
  port_ = local_port(front_);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("scripted host: no pipe");
  while (!server_.is_running()) std::this_thread::yield();
  accept_thread_ = std::thread([this] { accept_loop(); });
}

// The order matters: waiting handlers are let go first, since the server's thread cannot be joined
// while they hang. The accept thread is joined before relays_ is emptied, so no relay can be added
// afterwards.
ScriptedHost::~ScriptedHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    released_ = true;
  }
  changed_.notify_all();
  // Nobody reads this byte, so the pipe stays readable and wakes the accept loop and every relay,
  // not just the first to poll.
  [[maybe_unused]] auto written = ::write(wake_[1], "x", 1);
  accept_thread_.join();
  server_.stop();
  server_thread_.join();
  std::vector<std::thread> relays;
  {
    // Swapped out under the lock but joined without it: a relay may still need mutex_ to store its
    // head, and would never finish otherwise.
    std::lock_guard lock(mutex_);
    relays.swap(relays_);
  }
  for (auto& relay : relays) relay.join();
  ::close(front_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string ScriptedHost::origin() const { return "http://" + address_ + ":" + std::to_string(port_); }

void ScriptedHost::route(std::string_view route, Answer default_answer) {
  const auto space = route.find(' ');
  Route entry{std::string(route.substr(0, space)), split_path(route.substr(space + 1)), std::move(default_answer), {}};
  std::lock_guard lock(mutex_);
  // Registering the same route text again replaces the route, along with the answers still queued
  // for it.
  routes_.insert_or_assign(std::string(route), std::move(entry));
}

// The route is looked up by its text as registered, "GET /items/{id}" and not "GET /items/7"; an
// unknown one throws. Answers still queued are dropped, so the new one applies from the next
// request on.
void ScriptedHost::answer(std::string_view route, Answer answer) {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(route);
  if (found == routes_.end()) throw std::logic_error("scripted host: no route " + std::string(route));
  found->second.standing = std::move(answer);
  found->second.queued.clear();
}

void ScriptedHost::answer_once(std::string_view route, Answer answer) {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(route);
  if (found == routes_.end()) throw std::logic_error("scripted host: no route " + std::string(route));
  found->second.queued.push_back(std::move(answer));
}

std::vector<RecordedRequest> ScriptedHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> ScriptedHost::requests(std::string_view route) const {
  std::vector<RecordedRequest> found;
  // Works on the copy requests() makes under the lock. Taking mutex_ here as well would deadlock,
  // as it is not recursive.
  for (auto& request : requests())
    if (request.route == route) found.push_back(request);
  return found;
}

std::size_t ScriptedHost::count(std::string_view route) const { return requests(route).size(); }

// handle() records a request before it waits on a held or delayed answer, so this can return while
// the request is still unanswered. Requests dropped by clear_requests() no longer count.
bool ScriptedHost::wait_for(std::string_view route, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const auto& request) {
             return request.route == route;
           })) >= count;
  });
}

std::size_t ScriptedHost::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

void ScriptedHost::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void ScriptedHost::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  // Requests still being handled remain in flight, so the new peak starts from them and not from
  // zero.
  max_in_flight_ = in_flight_;
}

// Reads routes_ without locking, so the caller must hold mutex_. The map is walked in text order
// and the first match wins: '{' sorts after letters and digits, so "GET /user/me" is tried before
// "GET /user/{id}". An empty segment does not fill a placeholder.
std::string ScriptedHost::match(std::string_view method, std::string_view path) const {
  const auto segments = split_path(path);
  for (const auto& [name, route] : routes_) {
    if (route.method != method || route.segments.size() != segments.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < segments.size() && same; ++i) {
      const auto& want = route.segments[i];
      same = want.starts_with('{') ? !segments[i].empty() : want == segments[i];
    }
    if (same) return name;
  }
  return {};
}

// Both the check and the observer run while handle() holds mutex_, so neither may call a method of
// this host that locks it.
void ScriptedHost::check(Check check) {
  std::lock_guard lock(mutex_);
  check_ = std::move(check);
}

void ScriptedHost::observe(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void ScriptedHost::handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest record;
  record.arrived = std::chrono::steady_clock::now();
  Answer answer{404, "", "text/plain"};
  {
    std::unique_lock lock(mutex_);
    // extract() also removes the head, so a later connection that gets the same port cannot pick
    // up an old one.
    auto head = heads_.extract(request.remote_port);
    read_head(head.empty() ? std::string() : head.mapped(), record);
    record.body = request.body;
    record.route = match(record.method, record.path);
    std::optional<Answer> refused;
    if (check_ && !record.route.empty()) refused = check_(record);
    if (refused) {
      answer = std::move(*refused);
    } else if (auto found = routes_.find(record.route); found != routes_.end()) {
      auto& route = found->second;
      if (!route.queued.empty()) {
        answer = std::move(route.queued.front());
        route.queued.pop_front();
      } else {
        answer = route.standing;
      }
    }
    // The made answer replaces the whole scripted one, including its delay, hold and headers. The
    // observer then sees this final answer, before any waiting.
    if (answer.make) answer = answer.make(record);
    if (observer_) observer_(record, answer);
    requests_.push_back(record);
    // Counted before the waits below, so that requests held together can see each other.
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    changed_.notify_all();
    // Tests the peak, which does not fall when another request finishes first. With a value of 2,
    // the first request waits at peak 1, and the second raises it to 2 and frees both.
    if (answer.hold_until_in_flight)
      changed_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return stopping_ || max_in_flight_ >= answer.hold_until_in_flight; });
    // The waits give up the lock, so other requests go on meanwhile. A delay is cut short only by
    // the host stopping, not by release().
    if (answer.delay.count()) changed_.wait_for(lock, answer.delay, [&] { return stopping_; });
    if (answer.held || answer.silent) changed_.wait(lock, [&] { return released_; });
    --in_flight_;
    changed_.notify_all();
  }
  if (answer.silent) {
    response.status = 500;  // the client has gone; nothing it could still read
    return;
  }
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_content(answer.body, answer.content_type.c_str());
}

void ScriptedHost::accept_loop() {
  for (;;) {
    pollfd watched[2] = {{front_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents) return;
    const int client = ::accept4(front_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    // A thread per connection keeps a held answer from blocking other clients. Finished threads
    // stay in relays_ until the destructor joins them.
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void ScriptedHost::relay(int client) {
  std::string head;
  char chunk[16384];
  // The head first: it is kept for the handler, then sent on with whatever followed it.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20)) {
    pollfd watched[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Ten seconds without data, an error or the stop signal ends the reading. A head still
    // incomplete then is not forwarded, and the client's connection is just closed.
    if (::poll(watched, 2, 10'000) <= 0 || watched[1].revents) break;
    const auto got = ::recv(client, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    head.append(chunk, static_cast<std::size_t>(got));
  }
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in where = socket_address(address_, server_port_);
  if (head.find("\r\n\r\n") != std::string::npos &&
      ::connect(server, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
    {
      std::lock_guard lock(mutex_);
      // Must come after connect(), which gives the socket its local port, and before the head is
      // sent, since the handler may look for it as soon as the server has read it.
      heads_[local_port(server)] = head.substr(0, head.find("\r\n\r\n") + 4);
    }
    bool client_open = send_all(server, head);
    for (;;) {
      // After the client has closed its sending side, its events are 0; with POLLIN left on,
      // poll() would return at once each time.
      pollfd watched[3] = {{server, POLLIN, 0}, {client, short(client_open ? POLLIN : 0), 0}, {wake_[0], POLLIN, 0}};
      if (::poll(watched, 3, -1) < 0) continue;
      if (watched[2].revents) break;
      if (watched[0].revents) {
        const auto got = ::recv(server, chunk, sizeof chunk, 0);
        // The server closes after its one answer, so a read of 0 here is the normal end of the
        // exchange.
        if (got <= 0 || !send_all(client, std::string_view(chunk, static_cast<std::size_t>(got)))) break;
      }
      if (client_open && watched[1].revents) {
        const auto got = ::recv(client, chunk, sizeof chunk, 0);
        // The client may have finished sending and still be reading, so only the end of input is
        // passed on and the answer can still flow back.
        if (got <= 0) {
          client_open = false;
          ::shutdown(server, SHUT_WR);
        } else if (!send_all(server, std::string_view(chunk, static_cast<std::size_t>(got)))) {
          break;
        }
      }
    }
  }
  ::close(server);
  ::close(client);
}

}  // namespace fakes
