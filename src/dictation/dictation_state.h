#pragma once

#include <atomic>

namespace dictation {
// The process-wide dictation record; the session code sets `active` from a dictation's start until it has ended.
struct DictationState {
  std::atomic<bool> active{false};
};
inline DictationState DICTATION;
}  // namespace dictation
