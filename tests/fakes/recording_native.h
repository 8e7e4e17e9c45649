#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "dictation/native.h"

// Stands in for the native dictation module while it lives: every request native::call sends is recorded
// with the clock's time and answered by `answer` (an empty object when unset).
namespace fakes {

class RecordingNative {
 public:
  struct Call {
    core::Json request;
    std::chrono::steady_clock::time_point at;
  };

  explicit RecordingNative(const core::Clock& clock = core::system_clock()) : clock_(clock) {
    dictation::native::set_transport([this](app::AppHandle&, const core::Json& request) {
      std::function<dictation::native::Result(const core::Json&)> reply;
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({request, clock_.steady_now()});
        reply = answer;
      }
      return reply ? reply(request) : dictation::native::Result(core::Json::object());
    });
  }
  ~RecordingNative() { dictation::native::set_transport(nullptr); }
  RecordingNative(const RecordingNative&) = delete;
  RecordingNative& operator=(const RecordingNative&) = delete;

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::function<dictation::native::Result(const core::Json&)> answer;

 private:
  const core::Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace fakes
