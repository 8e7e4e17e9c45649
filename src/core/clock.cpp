#include "core/clock.h"

#include <thread>

namespace core {

const Clock& system_clock() {
  static const SystemClock instance;
  return instance;
}

void sleep_for(const Clock& clock, std::chrono::nanoseconds duration) {
  if (&clock == &system_clock()) {
    std::this_thread::sleep_for(duration);
    return;
  }
  const auto until = clock.steady_now() + duration;
  while (clock.steady_now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace core
