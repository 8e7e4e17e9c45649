/*
 * Starts the application as a child process, sends it commands over HTTP and collects the events
 * it emits. Launching forks and execs the program, waits for its published address, takes the port
 * from it and opens the event stream, so commands and event queries need a successful launch
 * first. A reader thread appends parsed events to a list that callers query under the same mutex.
 * Both ways of ending the process close the stream first and record that the child was reaped,
 * which guards later signals.
 */
#include "recording_road/road_app.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace recording_road {

using namespace std::chrono_literals;

EventStream::EventStream(const std::string& base_url, const std::string& window) {
  auto curl =
      core::ChildProcess::spawn({"curl", "-s", "-N", "-H", std::string("X-Parvolen-Token: ") + testing_app::kToken,
                                 base_url + "/ipc/events?window=" + window});
  if (!curl) return;
  curl_.emplace(std::move(*curl));
  // The thread starts only after curl_ is filled, so it can use curl_ without the mutex; events_
  // and stop_ are shared and need it.
  reader_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      // The 200 ms limit bounds how long the destructor's join waits for stop_ to be noticed. No
      // line means either silence or an ended curl, which try_wait tells apart.
      auto line = curl_->read_stdout_line(200ms);
      if (!line) {
        if (curl_->try_wait()) return;
        continue;
      }
      if (!line->starts_with("data:")) continue;
      // With exceptions off, malformed JSON yields a discarded value, which the is_object test
      // then drops.
      Json record = Json::parse(line->substr(5), nullptr, false);
      if (!record.is_object() || !record.contains("event")) continue;
      std::lock_guard lock(mutex_);
      events_.push_back({record["event"].get<std::string>(), record.value("payload", Json())});
      changed_.notify_all();
    }
  });
}

EventStream::~EventStream() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (reader_.joinable()) reader_.join();
}

std::vector<Event> EventStream::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> EventStream::named(const std::string& name) const {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

// The whole history is searched, so an event that arrived before the call satisfies the wait at
// once.
bool EventStream::wait_for(const std::string& name, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (auto& e : events_)
      if (e.name == name) return true;
    return false;
  });
}

RoadApp::RoadApp(std::map<std::string, std::string> extra_env)
    : extra_env_(std::move(extra_env)), log_path_(environment_.root() / "app.log") {}

RoadApp::~RoadApp() {
  events_.reset();
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::expected<void, std::string> RoadApp::launch() {
  auto env = environment_.env();
  for (auto& [k, v] : extra_env_) env[k] = v;
  const std::string program = testing_app::executable();
  reaped_ = false;
  pid_ = ::fork();
  if (pid_ < 0) return std::unexpected("fork failed");
  if (pid_ == 0) {
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // Mode "w" empties the log at each launch, so log() shows the latest run only.
    FILE* log = std::fopen(log_path_.c_str(), "w");
    if (log) {
      ::dup2(fileno(log), STDERR_FILENO);
      ::dup2(fileno(log), STDOUT_FILENO);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; _Exit skips the exit handlers and stdio flushing inherited
    // from the parent.
    std::_Exit(127);
  }
  auto url = testing_app::wait_for_url(environment_);
  // The child may still be running here; pid_ stays set so that the destructor or kill() can end
  // it.
  if (!url) return std::unexpected("the bridge address never appeared:\n" + log());
  base_ = *url;
  port_ = std::atoi(base_.substr(base_.rfind(':') + 1).c_str());
  events_.emplace(base_, "main");
  // Nothing this test waits for is sent before its first command; the stream has long connected by then.
  std::this_thread::sleep_for(300ms);
  return {};
}

Json RoadApp::invoke(const std::string& command, const Json& args, std::chrono::seconds timeout) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(timeout);
  client.set_write_timeout(10s);
  const std::string body = core::to_compact(Json{{"cmd", command}, {"args", args}, {"window", "main"}});
  auto answer = client.Post("/ipc/invoke", {{"X-Parvolen-Token", testing_app::kToken}}, body, "application/json");
  if (!answer) return Json{{"ok", false}, {"error", "bridge: " + httplib::to_string(answer.error())}};
  Json value = Json::parse(answer->body, nullptr, false);
  if (!value.is_object()) return Json{{"ok", false}, {"error", "bridge answered: " + answer->body}};
  return value;
}

std::expected<Json, std::string> RoadApp::call(const std::string& command, const Json& args,
                                               std::chrono::seconds timeout) {
  Json answer = invoke(command, args, timeout);
  // A missing "ok" counts as failure, and a success without "value" gives a null Json.
  if (answer.value("ok", false)) return answer.value("value", Json());
  return std::unexpected(command + ": " + answer.value("error", std::string("no error text")));
}

Json RoadApp::shell(const std::optional<Json>& script) {
  httplib::Client client("127.0.0.1", port_);
  const httplib::Headers headers{{"X-Parvolen-Token", testing_app::kToken}};
  auto answer = script ? client.Post("/ipc/shell", headers, core::to_compact(*script), "application/json")
                       : client.Get("/ipc/shell", headers);
  if (!answer) return Json{{"error", "bridge: " + httplib::to_string(answer.error())}};
  return Json::parse(answer->body, nullptr, false);
}

std::string RoadApp::log() const {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<int> RoadApp::terminate(std::chrono::seconds timeout) {
  events_.reset();
  if (pid_ <= 0 || reaped_) return std::nullopt;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // A normal exit with 3 returns 3; death by SIGTERM (15) returns 128 + 15 = 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  // On time-out reaped_ stays false, so the process can still be killed later.
  return std::nullopt;
}

void RoadApp::kill() {
  events_.reset();
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Once reaped, the pid may be reused by the system, so no further signal may go to it.
  reaped_ = true;
  // The address the ended process wrote, which the next launch must not take for its own.
  std::error_code ec;
  fs::remove(environment_.url_file(), ec);
}

std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    // A thread that ends during the listing leaves the name empty and is entered as "?".
    std::getline(in, name);
    names.push_back(name.empty() ? "?" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace recording_road
