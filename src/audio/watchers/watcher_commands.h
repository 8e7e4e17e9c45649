#pragma once

namespace app {
class CommandRegistry;
}

namespace audio::watchers {

// Binds the commands of the recording watchers (the scheduled end of auto-stop and the three system-audio
// monitoring commands).
void register_watcher_commands(app::CommandRegistry& registry);

}  // namespace audio::watchers
