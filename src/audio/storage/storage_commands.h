#pragma once

namespace app {
class CommandRegistry;
}

// The interface's commands on recording preferences, the capture back end and checkpoint recovery.
namespace audio::storage {

// Binds the commands by name and the reader of the "RecordingPreferences" record.
void register_storage_commands(app::CommandRegistry& registry);

}  // namespace audio::storage
