#pragma once

#include <condition_variable>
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
    released_.wait(lock, [&] { return !held_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

}  // namespace fakes
