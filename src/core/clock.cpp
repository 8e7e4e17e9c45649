/*
 * Provides the real clock and a sleep that follows any clock, and counts the sleepers on each
 * other clock so that wait_for_sleepers() can block until enough threads are asleep.
 */
#include "core/clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/clock_sleepers.h"

namespace core {
namespace {

struct Sleepers {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<const Clock*, std::size_t> count;
};

Sleepers& sleepers() {
  static Sleepers instance;
  return instance;
}

}  // namespace

SleepMark::SleepMark(const Clock& clock) : clock_(&clock) { change(true); }
SleepMark::~SleepMark() { change(false); }

void SleepMark::change(bool asleep) {
  auto& s = sleepers();
  {
    std::lock_guard lock(s.mutex);
    auto& n = s.count[clock_];
    asleep ? ++n : --n;
    // Entries are keyed by address, so dropping empty ones keeps the map from holding clocks
    // nobody sleeps on.
    if (n == 0) s.count.erase(clock_);
  }
  s.changed.notify_all();
}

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
  // Marked after `until` is fixed: once the sleeper is counted, moving the clock on cannot push
  // its deadline back.
  const SleepMark mark(clock);
  while (clock.steady_now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool wait_for_sleepers(const Clock& clock, std::size_t count, std::chrono::milliseconds limit) {
  auto& s = sleepers();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, limit, [&] {
    auto it = s.count.find(&clock);
    return (it == s.count.end() ? 0 : it->second) >= count;
  });
}

}  // namespace core
