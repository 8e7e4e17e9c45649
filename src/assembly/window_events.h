#pragma once

#include "platform/shell/shell.h"

namespace app {
class AppHandle;
}

namespace assembly {

// Closing "main" hides it to the tray instead; every other window closes as usual.
void handle_window_event(app::AppHandle& app, platform::shell::WindowEvent& event);

// Exit runs the clean-up with the main thread blocked until it has ended; reopen brings "main" back.
void handle_run_event(app::AppHandle& app, platform::shell::RunEvent& event);

// The exit clean-up, in order: the database, then the built-in model's child process. Blocks; never fails.
void cleanup_on_exit(app::AppHandle& app);

}  // namespace assembly
