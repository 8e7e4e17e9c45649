#pragma once

#include "app/command.h"

namespace api {

// Binds the transcription settings and the custom transcription endpoint commands.
void register_transcript_settings_commands(app::CommandRegistry& registry);

}  // namespace api
