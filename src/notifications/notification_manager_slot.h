#pragma once

#include <memory>
#include <shared_mutex>

namespace notifications {

class NotificationManager;

// Empty until the start-up notification task (or the first caller that needs it) creates the manager.
struct NotificationManagerSlot {
  std::shared_mutex lock;
  std::shared_ptr<NotificationManager> manager;
};

}  // namespace notifications
