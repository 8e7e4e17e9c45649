#pragma once

#include <atomic>

// Switches of recording control that a successful save of the recording preferences also sets. Each is
// true when the process starts and is read and written without a lock.
namespace audio::auto_stop {
inline std::atomic<bool> ENABLED{true};
}  // namespace audio::auto_stop

namespace audio::meeting_apps {
inline std::atomic<bool> OFFER_ENABLED{true};
}  // namespace audio::meeting_apps
