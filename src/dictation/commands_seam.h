#pragma once

namespace app {
class AppHandle;
}

// Start-up hooks of dictation. Its hotkeys, standby watcher and pill window are not part of this build;
// each hook says so in the log and returns, so the setup calls them as it will call the real ones.
namespace dictation::commands {
void register_controls(app::AppHandle& app);
// What the hotkey thread calls: undoing a press that turned out to be part of a key chord, cancelling
// the running dictation (Escape), pasting the latest dictation again.
void abandon_press(app::AppHandle& app);
void cancel_session(app::AppHandle& app);
void paste_last(app::AppHandle& app);
// The tray's dictation entry: starts a dictation when none runs, else finishes the running one.
void toggle(app::AppHandle& app);
}  // namespace dictation::commands
namespace dictation::pill {
void prepare(app::AppHandle& app);
}
