#pragma once

#include "app/command.h"

namespace audio::capture {

app::CommandResult list_system_audio_devices_command(app::CommandContext& ctx);
app::CommandResult start_system_audio_capture_command(app::CommandContext& ctx);

// Also binds the device, permission and level-monitor commands.
void register_capture_commands(app::CommandRegistry& registry);

}  // namespace audio::capture
