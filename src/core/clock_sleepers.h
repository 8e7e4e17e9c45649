#pragma once

#include <chrono>
#include <cstddef>

#include "core/clock.h"

// For tests that move a ManualClock: time may move only once the sleeper has read its start, or the sleep
// would begin after the move and last longer than asked.
namespace core {

// Waits, up to `limit` of real time, until `count` threads are inside sleep_for on `clock`.
bool wait_for_sleepers(const Clock& clock, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace core
