/*
 * Keeps the tray and auto-stop callbacks under one mutex and calls them for recording control. The
 * setters replace the stored functions, and each call works on a copy taken under the lock, so a
 * hook runs unlocked and may itself call a setter without deadlock. An empty hook is skipped.
 */
#include "audio/recording/recording_hooks.h"

#include <mutex>

#include "audio/recording/recording_control.h"

namespace audio::recording {
namespace {

std::mutex hooks_lock;
TrayHooks hooks;
std::function<void(app::AppHandle&)> auto_stop_starter;

}  // namespace

void set_tray_hooks(TrayHooks value) {
  std::lock_guard lock(hooks_lock);
  hooks = std::move(value);
}

void set_auto_stop_starter(std::function<void(app::AppHandle&)> start_session) {
  std::lock_guard lock(hooks_lock);
  auto_stop_starter = std::move(start_session);
}

namespace detail {

// Returns a copy, not a reference: set_tray_hooks may replace the stored hooks while a caller is
// still running one.
TrayHooks tray_hooks() {
  std::lock_guard lock(hooks_lock);
  return hooks;
}

void update_tray_menu(app::AppHandle& app) {
  if (auto hook = tray_hooks().update_tray_menu) hook(app);
}

void update_tray_menu_async(app::AppHandle& app) {
  if (auto hook = tray_hooks().update_tray_menu_async) hook(app);
}

void set_tray_stopping(app::AppHandle& app) {
  if (auto hook = tray_hooks().set_tray_stopping) hook(app);
}

void start_auto_stop_session(app::AppHandle& app) {
  std::function<void(app::AppHandle&)> starter;
  {
    std::lock_guard lock(hooks_lock);
    starter = auto_stop_starter;
  }
  if (starter) starter(app);
}

}  // namespace detail

}  // namespace audio::recording
