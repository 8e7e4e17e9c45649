#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "account/commands.h"
#include "account/credentials.h"
#include "account/hosts.h"
#include "account/scheduler.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time.h"
#include "fakes/account_service.h"
#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/temp_home.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"

namespace account_test {

using core::Json;
using fakes::AccountService;
using fakes::Answer;
using namespace std::chrono_literals;

// Records every event; an event named in fail_next() throws once instead, as a window that cannot take it.
class Shell : public fakes::EventShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    {
      std::lock_guard lock(failing_mutex_);
      if (failing_.erase(event)) throw std::runtime_error("window is gone");
    }
    EventShell::emit(event, payload);
  }
  void fail_next(const std::string& event) {
    std::lock_guard lock(failing_mutex_);
    failing_.insert(event);
  }

 private:
  std::mutex failing_mutex_;
  std::set<std::string> failing_;
};

// Steps the scheduler's loop through its wakes on virtual time: each released sleep moves the clock on by
// its period, and wake() returns once the loop has done that wake's work and sleeps again (or has ended).
class StepSleeper final : public parvolen::scheduler::Sleeper {
 public:
  explicit StepSleeper(core::ManualClock& clock) : clock_(clock) {}

  void sleep(std::chrono::seconds period, parvolen::scheduler::RunningFlag& running) override {
    std::unique_lock lock(mutex_);
    periods_.push_back(period);
    ++sleeps_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return steps_ > 0 || interrupted_ || !running.load(); });
    if (steps_ > 0) {
      --steps_;
      clock_.advance(period);
    }
  }

  // Waits for the loop's first sleep, after its first pass.
  bool first_sleep() { return wait_sleeps(1); }
  bool wake(int times = 1) {
    std::size_t target;
    {
      std::lock_guard lock(mutex_);
      steps_ += times;
      target = sleeps_ + static_cast<std::size_t>(times);
    }
    changed_.notify_all();
    return wait_sleeps(target);
  }
  // Lets a sleeping loop look at its flag again (after a stop).
  void interrupt() {
    {
      std::lock_guard lock(mutex_);
      interrupted_ = true;
    }
    changed_.notify_all();
  }
  std::size_t sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::vector<std::chrono::seconds> periods() {
    std::lock_guard lock(mutex_);
    return periods_;
  }

 private:
  bool wait_sleeps(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return sleeps_ >= count; });
  }

  core::ManualClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t sleeps_ = 0;
  int steps_ = 0;
  bool interrupted_ = false;
  std::vector<std::chrono::seconds> periods_;
};

// An RFC 3339 text `seconds` from `at`.
inline std::string at_offset(std::chrono::system_clock::time_point at, long long seconds) {
  return core::time::rfc3339_utc(at + std::chrono::seconds(seconds), 0);
}

// A private HOME, the fake service as the API host, the in-memory credential store and the account
// commands on a real dispatcher.
class AccountTest : public ::testing::Test, protected fakes::CommandApp<Shell> {
 protected:
  explicit AccountTest(fakes::Tasks tasks = fakes::Tasks::queued) : CommandApp(tasks, 4) {}

  void SetUp() override {
    home_ = fakes::make_temp_home("pvln-account");
    ::setenv(parvolen::hosts::kApi.variable, service_.api_origin().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    platform::kv_store::reset_cache();
    app_.states().manage<platform::credentials::CredentialStore>(secrets_);
    parvolen::commands::register_parvolen_commands(dispatcher_);
  }

  void TearDown() override {
    {
      std::lock_guard slot(parvolen::scheduler::SCHEDULER.mutex);
      parvolen::scheduler::stop_registered(parvolen::scheduler::SCHEDULER);
    }
    ::unsetenv(parvolen::hosts::kApi.variable);
    ::unsetenv("TZ");
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(home_);
  }

  void store_account(const std::string& key = "key-1", const std::string& user = "user-1") {
    ASSERT_TRUE(parvolen::credentials::save_credentials(app_, {key, user, "ann@example.com", "Ann Lee"}));
  }

  fakes::ScriptedHost& api() { return service_.api(); }

  // Polls until the condition holds; false when it did not within the time-out.
  template <class Condition>
  static bool eventually(Condition condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::filesystem::path home_;
  AccountService service_;
  std::shared_ptr<platform::credentials::MemoryStore> secrets_ = std::make_shared<platform::credentials::MemoryStore>();
  core::log::CaptureSink log_;
};

}  // namespace account_test
