#pragma once

namespace app {

class AppHandle;

// The setup step: runs once on the main thread when the application is ready, before it serves commands.
void setup_app(AppHandle& app);

}  // namespace app
