#pragma once

#include <chrono>
#include <cstddef>

#include "core/clock.h"

// For tests that move a ManualClock: time may move only once the sleeper has read its start, or the sleep
// would begin after the move and last longer than asked.
namespace core {

// Counts the calling thread as asleep on `clock` while it lives. Every wait that reads a clock other than
// the real one holds one, so a test knows when it may move the clock.
class SleepMark {
 public:
  explicit SleepMark(const Clock& clock);
  ~SleepMark();
  SleepMark(const SleepMark&) = delete;
  SleepMark& operator=(const SleepMark&) = delete;

 private:
  void change(bool asleep);
  const Clock* clock_;
};

// Waits, up to `limit` of real time, until `count` threads are inside sleep_for on `clock`.
bool wait_for_sleepers(const Clock& clock, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace core
