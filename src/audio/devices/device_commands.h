#pragma once

#include "app/command.h"

namespace audio::devices {

app::CommandResult get_audio_devices(app::CommandContext& ctx);
app::CommandResult get_active_audio_output(app::CommandContext& ctx);
app::CommandResult trigger_microphone_permission(app::CommandContext& ctx);
app::CommandResult trigger_system_audio_permission_command(app::CommandContext& ctx);
app::CommandResult request_screen_recording_permission_command(app::CommandContext& ctx);
app::CommandResult check_screen_recording_permission_command(app::CommandContext& ctx);
app::CommandResult check_system_audio_permissions_command(app::CommandContext& ctx);
app::CommandResult start_audio_level_monitoring(app::CommandContext& ctx);
app::CommandResult stop_audio_level_monitoring(app::CommandContext& ctx);
app::CommandResult is_audio_level_monitoring(app::CommandContext& ctx);

void register_device_commands(app::CommandRegistry& registry);

}  // namespace audio::devices
