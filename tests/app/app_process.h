#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/json.h"

// Runs the real executable with the headless shell in a private HOME/XDG tree, and talks to its bridge
// with curl, as a tool or a reviewer would.
namespace testing_app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char* kToken = "test-token";

class AppEnvironment {
 public:
  AppEnvironment() {
    char pattern[] = "/tmp/pvln-app-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* dir : {"home", "data", "config", "runtime"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~AppEnvironment() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path data_dir() const { return root_ / "data" / "com.parvolen.app"; }
  fs::path url_file() const { return root_ / "runtime" / "com.parvolen.app" / "headless-url"; }

  std::map<std::string, std::string> env() const {
    return {{"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
            {"PARVOLEN_SHELL", "headless"},
            {"PARVOLEN_HEADLESS_TOKEN", kToken},
            {"PARVOLEN_HEADLESS_PORT", "0"}};
  }

 private:
  fs::path root_;
};

inline std::string executable() { return std::string(PVLN_BINARY_DIR) + "/bin/parvolen-log"; }

// One running application; its standard error goes to a file that the test reads.
class AppProcess {
 public:
  AppProcess(const AppEnvironment& environment, std::map<std::string, std::string> extra_env = {},
             std::vector<std::string> args = {}, std::optional<fs::path> cwd = {})
      : log_path_(environment.root() / ("app-" + std::to_string(counter()++) + ".log")) {
    auto env = environment.env();
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> argv{executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      if (cwd) [[maybe_unused]]
        int rc = ::chdir(cwd->c_str());
      FILE* log = std::fopen(log_path_.c_str(), "w");
      ::dup2(fileno(log), STDERR_FILENO);
      ::dup2(fileno(log), STDOUT_FILENO);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      std::_Exit(127);
    }
  }
  ~AppProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits for the process to end by itself; nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::optional<int> terminate(std::chrono::milliseconds timeout = 15s) {
    ::kill(pid_, SIGTERM);
    return wait(timeout);
  }

  pid_t pid() const { return pid_; }

  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool wait_for_log(const std::string& part, std::chrono::milliseconds timeout = 15s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  fs::path log_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// The bridge address once the headless shell has written it.
inline std::optional<std::string> wait_for_url(const AppEnvironment& environment,
                                               std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(environment.url_file());
    std::string url;
    if (std::getline(in, url) && !url.empty()) return url.substr(0, url.find("/?token="));
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

struct CurlAnswer {
  int status = 0;
  std::string body;
};

// curl with the given extra arguments; the HTTP status is appended by -w and split off.
inline CurlAnswer curl(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 20s) {
  std::vector<std::string> argv{"curl", "-s", "-w", "\n%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = core::run_process(argv, {}, timeout);
  CurlAnswer answer;
  if (!out) return answer;
  const auto cut = out->stdout_text.rfind('\n');
  answer.body = out->stdout_text.substr(0, cut);
  answer.status = std::atoi(out->stdout_text.substr(cut + 1).c_str());
  return answer;
}

inline core::Json invoke(const std::string& base, const std::string& command, const core::Json& args,
                         std::chrono::milliseconds timeout = 20s) {
  const std::string body = core::to_compact(core::Json{{"cmd", command}, {"args", args}, {"window", "main"}});
  // One argument of a program holds at most 128 KiB: a longer body (a long meeting's transcript) goes
  // through a file.
  std::string data = body;
  std::optional<std::filesystem::path> file;
  if (body.size() > 64 * 1024) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pvln-invoke-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      file = pattern;
      std::ofstream(*file, std::ios::binary | std::ios::trunc) << body;
      data = "@" + pattern;
    }
  }
  auto answer = curl({"-H", std::string("X-Parvolen-Token: ") + kToken, "-H", "Content-Type: application/json",
                      "--data-binary", data, base + "/ipc/invoke"},
                     timeout);
  if (file) std::filesystem::remove(*file);
  return core::Json::parse(answer.body, nullptr, false);
}

// A raw loopback connection that sends what it is told and nothing more.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{20, 0};  // only a failing test waits this long
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view text) { [[maybe_unused]] auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // All of `text`, unless the other side stops taking it (closed, or nothing taken for the receive limit).
  bool send_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Whether the other side has neither closed the connection nor sent anything on it.
  bool quiet_and_open() {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // What has arrived by the first read (waiting up to the receive limit).
  std::string read_some() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // Everything until the server closes the connection (or the receive limit passes).
  std::string read_to_end() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace testing_app
