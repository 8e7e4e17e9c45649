/*
 * Keeps callbacks under increasing ids and hands out Subscriptions that erase them again; notify()
 * works on copies, so a callback may itself add or drop subscriptions.
 */
#include "platform/audio_io/change_listeners.h"

#include <vector>

namespace platform::audio_io {

Subscription ChangeListeners::add(ChangeCallback callback) {
  int id;
  {
    std::lock_guard lock(mutex_);
    id = next_++;
    callbacks_.emplace(id, std::move(callback));
  }
  std::weak_ptr<ChangeListeners> weak = weak_from_this();
  return Subscription([weak, id] {
    if (auto listeners = weak.lock()) {
      std::lock_guard lock(listeners->mutex_);
      listeners->callbacks_.erase(id);
    }
  });
}

void ChangeListeners::notify() {
  // A callback erased meanwhile can still run once from this copy.
  std::vector<ChangeCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, callback] : callbacks_) callbacks.push_back(callback);
  }
  for (auto& callback : callbacks) callback();
}

}  // namespace platform::audio_io
