#pragma once

#include <functional>
#include <thread>

namespace assembly {

// SIGINT and SIGTERM end the application through its normal exit path, so the clean-up still runs.
// Libraries start threads of their own before main, so the signals are caught by a handler (whatever
// thread it lands on) that wakes a watcher thread through a pipe, rather than by blocking them.
class ExitSignals {
 public:
  explicit ExitSignals(std::function<void(int signal)> on_signal);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  std::function<void(int)> on_signal_;
  std::thread thread_;
};

}  // namespace assembly
