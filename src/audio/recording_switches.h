#pragma once

#include <atomic>
#include <cstdint>

// Switches of recording control that a successful save of the recording preferences also sets. Each is
// true when the process starts and is read and written without a lock.
namespace audio::auto_stop {
inline std::atomic<bool> ENABLED{true};
// Advanced (relaxed) by the recording pipeline for every window with audible system audio and for every
// window after which speech segments completed; the auto-stop watch compares it between its ticks.
inline std::atomic<std::uint64_t> ACTIVITY_SEQ{0};
}  // namespace audio::auto_stop

namespace audio::meeting_apps {
inline std::atomic<bool> OFFER_ENABLED{true};
}  // namespace audio::meeting_apps
