/*
 * Turns SIGINT and SIGTERM into a call on an ordinary thread: the handler writes the signal number
 * to a pipe and the watcher thread passes it on. The pipe is process-wide, so only one ExitSignals
 * may exist at a time.
 */
#include "assembly/exit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace assembly {
namespace {

int g_pipe[2] = {-1, -1};
// No signal has number 0, so this byte cannot be mistaken for SIGINT (2) or SIGTERM (15).
constexpr unsigned char kStop = 0;

void on_signal(int signal) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals(std::function<void(int)> handler) : on_signal_(std::move(handler)) {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  thread_ = std::thread([this] {
    while (true) {
      unsigned char byte = 0;
      const ssize_t n = ::read(g_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kStop) return;
      on_signal_(byte);
    }
  });
}

ExitSignals::~ExitSignals() {
  if (!thread_.joinable()) return;
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  [[maybe_unused]] auto n = ::write(g_pipe[1], &kStop, 1);
  thread_.join();
}

}  // namespace assembly
