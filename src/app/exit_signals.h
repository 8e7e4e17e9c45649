#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace app {

// SIGINT and SIGTERM end the application through its normal exit path, so the clean-up still runs.
// Construct it before any other thread starts: the signals are blocked for every thread created later.
class ExitSignals {
 public:
  explicit ExitSignals(std::function<void(int signal)> on_signal);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  sigset_t set_;
  std::function<void(int)> on_signal_;
  std::thread thread_;
};

}  // namespace app
