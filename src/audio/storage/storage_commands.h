#pragma once

#include "app/command.h"

// The interface's commands on recording preferences, the capture back end and checkpoint recovery.
namespace audio::storage {

app::CommandResult get_recording_preferences(app::CommandContext& ctx);
app::CommandResult set_recording_preferences(app::CommandContext& ctx);
app::CommandResult get_default_recordings_folder_path(app::CommandContext& ctx);
app::CommandResult set_recordings_folder(app::CommandContext& ctx);
app::CommandResult select_recording_folder(app::CommandContext& ctx);
app::CommandResult open_recordings_folder(app::CommandContext& ctx);
app::CommandResult get_available_audio_backends(app::CommandContext& ctx);
app::CommandResult get_audio_backend_info(app::CommandContext& ctx);
app::CommandResult set_audio_backend(app::CommandContext& ctx);
app::CommandResult get_current_audio_backend(app::CommandContext& ctx);
app::CommandResult get_meeting_audio_path(app::CommandContext& ctx);
app::CommandResult has_audio_checkpoints(app::CommandContext& ctx);
app::CommandResult recover_audio_from_checkpoints(app::CommandContext& ctx);
app::CommandResult cleanup_checkpoints(app::CommandContext& ctx);

// Binds the bodies above by name and the reader of the "RecordingPreferences" record.
void register_storage_commands(app::CommandRegistry& registry);

}  // namespace audio::storage
