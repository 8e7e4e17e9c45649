#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/stub_shell.h"

// A shell that keeps every event the core emits, in order, and is safe to read while other threads emit.
namespace fakes {

class EventShell : public app::testing::StubShell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  enum class Delivery {
    // Events are only recorded; posted tasks run at once on the caller's thread, as in the stub.
    none,
    // Events also reach the core's listeners, on the emitting thread before emit returns, as every shell
    // calls them; posted tasks run later, on a main thread of the shell's own.
    main_thread,
  };

  explicit EventShell(Delivery delivery = Delivery::none) : delivery_(delivery) {
    if (delivery_ == Delivery::main_thread) main_ = std::thread([this] { run_main(); });
  }
  ~EventShell() override {
    {
      std::lock_guard lock(queue_mutex_);
      closing_ = true;
    }
    queue_ready_.notify_all();
    if (main_.joinable()) main_.join();
  }
  EventShell(const EventShell&) = delete;
  EventShell& operator=(const EventShell&) = delete;

  void emit(const std::string& event, const Json& payload) override {
    std::vector<std::function<void(const Json&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, payload});
      for (const auto& [id, entry] : listeners_)
        if (entry.first == event) handlers.push_back(entry.second);
    }
    for (auto& handler : handlers) handler(payload);
  }
  std::uint64_t listen(const std::string& event, std::function<void(const Json&)> handler) override {
    if (delivery_ == Delivery::none) return StubShell::listen(event, std::move(handler));
    std::lock_guard lock(mutex_);
    listeners_.emplace(++next_id_, std::make_pair(event, std::move(handler)));
    return next_id_;
  }
  void unlisten(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  void post(std::function<void()> task) override {
    if (delivery_ == Delivery::none) return StubShell::post(std::move(task));
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
    }
    queue_ready_.notify_one();
  }
  bool on_main_thread() const override {
    return delivery_ == Delivery::none || std::this_thread::get_id() == main_.get_id();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events(const std::string& name) const {
    std::vector<Event> found;
    for (auto& event : events())
      if (event.name == name) found.push_back(event);
    return found;
  }
  std::vector<Json> payloads(const std::string& name) const {
    std::vector<Json> found;
    for (auto& event : events(name)) found.push_back(event.payload);
    return found;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (auto& event : events()) found.push_back(event.name);
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::size_t listener_count() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
  }
  // Each posted task first waits this long on the main thread, as a busy main loop would.
  void set_delivery_delay(std::chrono::milliseconds delay) { delivery_delay_ = delay; }

 private:
  void run_main() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(queue_mutex_);
        queue_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      std::this_thread::sleep_for(delivery_delay_.load());
      task();
    }
  }

  const Delivery delivery_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> listeners_;
  std::uint64_t next_id_ = 0;
  std::atomic<std::chrono::milliseconds> delivery_delay_{std::chrono::milliseconds(0)};
  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::thread main_;  // last: starts after, and is joined before, what it uses
};

}  // namespace fakes
