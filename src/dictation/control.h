#pragma once

#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>

#include "core/json.h"
#include "dictation/native.h"

namespace platform::shell {
struct Monitor;
}

namespace app {
class AppHandle;
}

// What the dictation operations share: the serial permit, the slots that carry one dictation's target,
// selection, text and status from step to step, and the status, error and cancel operations.
namespace dictation::commands {

// One value behind its own lock, held only for a read, a replacement or a take.
template <class T>
class Slot {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

struct Selection {
  std::string text;  // as the application gave it; never blank
  bool via_copy = false;
};

// At most one controller call works at a time; everyone else only tries it.
inline std::binary_semaphore SERIAL{1};
inline Slot<native::Target> TARGET;
inline Slot<Selection> SELECTION;
inline Slot<std::string> LAST_TEXT;
inline Slot<core::Json> STATUS;

// Keeps the object as the last status and sends it as "dictation-status".
void status(app::AppHandle& app, core::Json object);
// The last status, {"state": "idle"} before the first.
core::Json last_status();
void show_error(app::AppHandle& app, const std::string& message);
// Ends the running dictation from outside (Escape, switching dictation off, the cancel command).
void cancel_session(app::AppHandle& app);
// Undoes a press of a modifier-only shortcut that turned out to be part of a key chord.
void abandon_press(app::AppHandle& app);
// Pastes the latest dictation again.
void paste_last(app::AppHandle& app);
// The tray's dictation entry: starts a dictation when none runs, else finishes the running one.
void toggle(app::AppHandle& app);

// The tray icon's tooltip says whether a dictation listens.
void set_tray_active(app::AppHandle& app, bool active);
// The start or the stop sound, not waited for; silent when the sound or the player is missing.
void play_cue(app::AppHandle& app, bool start);

// Start-up: applies the stored settings and starts the standby watcher.
void register_controls(app::AppHandle& app);
// One look of the standby watcher: holds the preferred microphone open while dictation is on with the
// microphone kept ready and nothing else uses it, lets it go otherwise.
void standby_tick();

}  // namespace dictation::commands

// The floating dictation window.
namespace dictation::pill {
inline constexpr const char* kLabel = "dictation-pill";
void prepare(app::AppHandle& app);
void show(app::AppHandle& app);
// The live size again, without showing a hidden pill.
void show_live(app::AppHandle& app);
void show_result(app::AppHandle& app);
void hide(app::AppHandle& app);

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
// The top-left corner, in logical points, that centres a width × height pill on the monitor with its
// bottom edge 96 points above the monitor's.
Point placement(const platform::shell::Monitor& monitor, int width, int height);
}  // namespace dictation::pill
