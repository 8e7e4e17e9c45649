#pragma once

namespace app {
class AppHandle;
}

namespace tray {

// Brings window "main" to the front: un-minimises, shows and focuses it and focuses its page.
void focus_main_window(app::AppHandle& app);

}  // namespace tray
