/*
 * Stores what is emitted as pairs of name and payload in one vector, so a test can let other
 * threads emit and examine the result afterwards. One mutex guards that vector, and readers get
 * copies made under it, so a list a test holds does not change while more events come in.
 */
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/stub_shell.h"

namespace watchers_test {

// Keeps every event the core emits, in order; safe to read while other threads emit.
class RecordingShell : public app::testing::StubShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }

  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Json> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (auto& [event, payload] : events_)
      if (event == name) out.push_back(payload);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits (real time) until `count` events have arrived.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // The lock is held only for the copy, so emitters can go on during the sleep.
      if (events().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Counts events that arrived during the last sleep, and gives a zero limit one look.
    return events().size() >= count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace watchers_test
