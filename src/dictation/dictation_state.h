#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace dictation {
// The process-wide dictation record; the session code sets `active` from a dictation's start until it has ended.
struct DictationState {
  std::atomic<bool> active{false};
};
inline DictationState DICTATION;

// Dictation attempts so far: grows by one whenever a dictation is cancelled or abandoned, so that a
// shortcut trigger sent before carries a value that is no longer current and is dropped.
inline std::atomic<std::uint64_t> GENERATION{0};
// While set, shortcut presses start and finish nothing.
inline std::atomic<bool> BUSY{false};
// The active session is a voice edit.
inline std::atomic<bool> EDITING{false};
// Grows by one at every attempt to start a session; a session's background tasks stop when it moves on.
inline std::atomic<std::uint64_t> SESSION{0};
// The latest press of the main shortcut is starting a new dictation (the hotkey thread sets and clears it).
inline std::atomic<bool> PRESS_STARTS{false};
// Every wait of a dictation runs on this clock; tests put a ManualClock here (null: the real one).
inline std::atomic<const core::Clock*> CLOCK{nullptr};
inline const core::Clock& clock() {
  const core::Clock* chosen = CLOCK.load();
  return chosen ? *chosen : core::system_clock();
}
}  // namespace dictation
