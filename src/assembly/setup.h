#pragma once

namespace app {
class AppHandle;
}

namespace assembly {

// The setup step: runs once on the main thread when the application is ready, before it serves commands.
void setup_app(app::AppHandle& app);

}  // namespace assembly
