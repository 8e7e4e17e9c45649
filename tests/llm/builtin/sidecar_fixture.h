#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "llm/builtin/client.h"
#include "llm/builtin/sidecar.h"

// What the child-process tests share: hand-driven loops on a ManualClock, a private folder with the fake
// helper's log, and readings of a process from /proc.
namespace sidecar_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The background checks, ticked by the test: each loop is due at once and then every period of the clock.
class ManualLoops final : public summary::summary_engine::LoopScheduler {
 public:
  explicit ManualLoops(core::ManualClock& clock) : clock_(clock) {}
  void start(std::chrono::milliseconds period, std::function<bool()> tick) override {
    std::lock_guard lock(mutex_);
    loops_.push_back({clock_.steady_now(), period, std::move(tick)});
  }
  // Runs every tick that is due on the clock, in start order; a loop that answers false ends.
  void run_due() {
    for (;;) {
      std::function<bool()> tick;
      std::list<Loop>::iterator at;
      {
        std::lock_guard lock(mutex_);
        at = std::find_if(loops_.begin(), loops_.end(), [&](const Loop& l) { return l.due <= clock_.steady_now(); });
        if (at == loops_.end()) return;
        tick = at->tick;
        at->due += at->period;
      }
      const bool again = tick();
      std::lock_guard lock(mutex_);
      if (!again) loops_.erase(at);
    }
  }
  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return loops_.size();
  }
  void clear() {
    std::list<Loop> gone;
    std::lock_guard lock(mutex_);
    gone.swap(loops_);
  }

 private:
  struct Loop {
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds period;
    std::function<bool()> tick;
  };
  core::ManualClock& clock_;
  mutable std::mutex mutex_;
  std::list<Loop> loops_;
};

inline std::string fake_helper() { return PVLN_FAKE_LLAMA_HELPER; }

inline bool alive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// The niceness of a process: field 19 of /proc/<pid>/stat.
inline int niceness(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;
  return std::stoi(field);
}

inline std::optional<std::string> environment_of(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return std::nullopt;
}

// Sets an environment variable for the test's lifetime.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A private folder, the fake helper as the helper and its log there; the slot's managers run on the clock.
class HelperFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pvln-sidecar-XXXXXX";
    root_ = ::mkdtemp(pattern);
    log_.emplace("FAKE_LLAMA_HELPER_LOG", log_path().string());
    summary::summary_engine::client::set_sidecar_options(options());
  }
  void TearDown() override {
    // A helper that ignores the shutdown request is waited for on the test's clock: move it on meanwhile.
    auto stopped = std::async(std::launch::async, [] {
      summary::summary_engine::client::force_shutdown_sidecar();
      return true;
    });
    drive(stopped);
    loops_->clear();
    summary::summary_engine::client::set_sidecar_options({});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  summary::summary_engine::SidecarOptions options() {
    summary::summary_engine::SidecarOptions o;
    o.timing.clock = &clock_;
    o.loops = loops_;
    return o;
  }

  // The lines the fake helper received so far ("in: …" records), in order.
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("in: ", 0) == 0) lines.push_back(line.substr(4));
    return lines;
  }
  bool wait_received(std::size_t count, std::chrono::milliseconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  fs::path log_path() const { return root_ / "helper.log"; }

  // Moves the clock on in steps until `done` is ready: virtual time passes while a waiter waits on it.
  template <class T>
  T drive(std::future<T>& done, std::chrono::milliseconds step = 1s, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (done.wait_for(5ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > end) ADD_FAILURE() << "the waiter never finished";
      clock_.advance(step);
    }
    return done.get();
  }

  fs::path root_;
  core::ManualClock clock_;
  std::shared_ptr<ManualLoops> loops_ = std::make_shared<ManualLoops>(clock_);
  EnvVar helper_{summary::summary_engine::kHelperVariable, fake_helper()};
  std::optional<EnvVar> log_;
};

}  // namespace sidecar_testing
