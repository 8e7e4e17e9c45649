#pragma once

namespace app {
class AppHandle;
}

// Start-up hooks of dictation. Its hotkeys, standby watcher and pill window are not part of this build;
// each hook says so in the log and returns, so the setup calls them as it will call the real ones.
namespace dictation::commands {
void register_controls(app::AppHandle& app);
}
namespace dictation::pill {
void prepare(app::AppHandle& app);
}
