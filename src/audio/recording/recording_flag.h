#pragma once

#include <atomic>

namespace audio::recording {
// True while a recording runs. Set and cleared only by the recording start and stop; read without a lock by
// the tray, dictation, auto-stop, the meeting-application monitor and the model unloading after batch jobs.
inline std::atomic<bool> IS_RECORDING{false};
}  // namespace audio::recording
