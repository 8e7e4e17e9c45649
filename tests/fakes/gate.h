#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Where a fake holds its callers while a test looks at the state they leave: hold() closes it, release()
// opens it and lets every waiting caller through.
namespace fakes {

class Gate {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Returns at once while open; otherwise waits for release().
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.notify_all();
    released_.wait(lock, [&] { return !held_; });
    --waiting_;
  }
  // Waits (at most `limit`) until `count` callers wait at the closed gate.
  bool wait_for_waiting(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace fakes
