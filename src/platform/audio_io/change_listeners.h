#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/audio_io/audio_io.h"

namespace platform::audio_io {

// A host's change callbacks. Held by a shared_ptr: a Subscription holds it weakly, so it may outlive the host.
class ChangeListeners : public std::enable_shared_from_this<ChangeListeners> {
 public:
  Subscription add(ChangeCallback callback);
  // Calls every callback, outside the lock, on the calling thread.
  void notify();

 private:
  std::mutex mutex_;
  int next_ = 0;
  std::map<int, ChangeCallback> callbacks_;
};

}  // namespace platform::audio_io
