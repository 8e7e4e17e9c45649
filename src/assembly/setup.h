#pragma once

#include <functional>

namespace app {
class AppHandle;
}

namespace assembly {

// The setup step: starts once on the main thread when the application is ready, before it serves commands.
// The database is opened beside the main loop, which goes on drawing the window and passing on what the
// opening says of its progress; `done` runs on the main thread once every step has run.
void setup_app(app::AppHandle& app, std::function<void()> done);

}  // namespace assembly
