/*
 * Keeps one process-wide callable behind a mutex: whoever starts the child process stores its
 * stopper, and the exit path takes it out and runs it.
 */
#include "summary/summary_engine/client.h"

#include "core/log.h"

#include <mutex>
#include <utility>

namespace summary::summary_engine::client {
namespace {

struct Slot {
  std::mutex mutex;
  SidecarShutdown shutdown;
};

Slot& sidecar_slot() {
  static Slot slot;
  return slot;
}

}  // namespace

void set_sidecar_shutdown(SidecarShutdown shutdown) {
  auto& slot = sidecar_slot();
  std::lock_guard lock(slot.mutex);
  slot.shutdown = std::move(shutdown);
}

void force_shutdown_sidecar() {
  SidecarShutdown shutdown;
  {
    auto& slot = sidecar_slot();
    std::lock_guard lock(slot.mutex);
    // Emptying the slot under the lock lets a stopper run at most once, even with two callers. It
    // runs after the lock is released because it may block for seconds, and a stopper that calls
    // set_sidecar_shutdown would otherwise deadlock.
    shutdown = std::exchange(slot.shutdown, nullptr);
  }
  if (!shutdown) return;
  core::log::info("app_lib::summary::summary_engine::client", "Force shutting down sidecar for app exit");
  shutdown();
}

}  // namespace summary::summary_engine::client
