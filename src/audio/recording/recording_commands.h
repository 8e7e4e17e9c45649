#pragma once

namespace app {
class CommandRegistry;
}

namespace audio::recording {

// Binds the bodies of the recording commands of the command table.
void register_recording_commands(app::CommandRegistry& registry);

}  // namespace audio::recording
