/*
 * Decides over a Unix socket whether this launch is the first. acquire tries to deliver its
 * arguments to a listener; if that fails it binds the socket itself and starts a thread in serve,
 * which waits on the socket and a wake pipe. Each connection carries one JSON object, which handle
 * reads until the sender closes, then passes to the handler. Destroying the object stops the
 * thread and removes the socket file.
 */
#include "assembly/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/json.h"
#include "core/log.h"

namespace assembly {
namespace {

constexpr const char* kTarget = "app_lib::single_instance";
constexpr std::size_t kMaxMessage = 1 << 20;

// Owns one descriptor. A move leaves -1 behind, so each descriptor is closed once.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters
  // pass and 108 are refused.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take part of the data: of 100 bytes it may accept 60, and the next round sends the
    // other 40. MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Connects to a running primary and hands over the launch; false when none listens.
bool deliver(const sockaddr_un& addr, const std::vector<std::string>& args, const std::string& cwd) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return false;
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  const std::string message = core::to_compact(core::Json{{"args", args}, {"cwd", cwd}});
  // True means the bytes were sent, not that the handler has run. Closing fd on return marks the
  // end of the message for the reader.
  return send_all(fd.fd, message);
}

}  // namespace

struct SingleInstance::Impl {
  Fd listener;
  int wake[2] = {-1, -1};
  std::filesystem::path path;
  SecondInstanceHandler handler;
  std::jthread thread;

  // The order matters: wake the thread, join it, and only then close the descriptors it polls.
  ~Impl() {
    if (wake[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
    }
    if (thread.joinable()) thread.join();
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    listener.reset();
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }

  void serve() {
    while (true) {
      pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the listener, so a stop wins over a waiting connection.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd client(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.fd < 0) continue;
      handle(client.fd);
    }
  }

  void handle(int fd) {
    std::string message;
    char buffer[4096];
    // A stalled peer must not block the listener for long.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The size is tested before each read, so a message can pass the limit by up to 4095 bytes. A
    // receive timeout also ends the loop, and what has arrived is parsed as it is.
    while (message.size() < kMaxMessage) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      message.append(buffer, static_cast<std::size_t>(n));
    }
    // With exceptions off, bad or cut-off JSON gives a value that is not an object and ends in the
    // warning below.
    core::Json parsed = core::Json::parse(message, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (parsed.is_object()) {
      if (auto it = parsed.find("args"); it != parsed.end() && it->is_array())
        for (const auto& a : *it)
          if (a.is_string()) args.push_back(a.get<std::string>());
      if (auto it = parsed.find("cwd"); it != parsed.end() && it->is_string()) cwd = it->get<std::string>();
    } else {
      core::log::warn(kTarget, "Ignoring an unreadable second-instance message");
      return;
    }
    handler(std::move(args), std::move(cwd));
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
SingleInstance::~SingleInstance() = default;

// Callers must go by role, not the pointer: null comes back for a secondary and also for a primary
// that runs without a socket.
std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& socket_path,
                                                        const std::vector<std::string>& args, const std::string& cwd,
                                                        SecondInstanceHandler handler, Role& role) {
  sockaddr_un addr;
  if (!make_address(socket_path, addr)) {
    core::log::warn(kTarget, "Single-instance socket path too long: {}", socket_path.string());
    role = Role::primary;
    return nullptr;
  }
  // Two attempts: a primary that starts between our connect and bind wins the race.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (deliver(addr, args, cwd)) {
      role = Role::secondary;
      return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = socket_path;
    impl->handler = std::move(handler);
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (impl->listener.fd < 0) break;
    // Nobody answered, so a socket file left there belongs to a process that has ended.
    ::unlink(socket_path.c_str());
    if (::bind(impl->listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listener.fd, 8) != 0) {
      // The second attempt needs the handler back. The emptied path keeps ~Impl from removing a
      // socket file that another process may have bound.
      handler = std::move(impl->handler);
      impl->path.clear();
      continue;
    }
    if (::pipe2(impl->wake, O_CLOEXEC) != 0) break;
    // The Impl stays at this address when its unique_ptr is moved, and its destructor joins the
    // thread, so the pointer outlives serve.
    Impl* raw = impl.get();
    impl->thread = std::jthread([raw] { raw->serve(); });
    role = Role::primary;
    return std::make_unique<SingleInstance>(std::move(impl));
  }
  core::log::warn(kTarget, "Single-instance socket unavailable; continuing without it");
  role = Role::primary;
  return nullptr;
}

}  // namespace assembly
