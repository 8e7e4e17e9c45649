/*
 * Blocks the exit signals and collects them with sigwait on a dedicated thread, so the callback
 * runs as ordinary code, not in a signal handler.
 */
#include "app/exit_signals.h"

#include <pthread.h>

namespace app {
namespace {
// Wakes the waiting thread when the application ends by itself.
constexpr int kStopSignal = SIGUSR2;
}

ExitSignals::ExitSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, kStopSignal);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  thread_ = std::thread([this] {
    while (true) {
      int signal = 0;
      if (sigwait(&set_, &signal) != 0 || signal == kStopSignal) return;
      on_signal_(signal);
    }
  });
}

ExitSignals::~ExitSignals() {
  // Being blocked, the signal stays pending while a callback runs; the next sigwait takes it.
  pthread_kill(thread_.native_handle(), kStopSignal);
  thread_.join();
}

}  // namespace app
