#pragma once

#include "app/command.h"

namespace whisper_engine {

// Binds the Whisper commands: models, downloads, loading, transcription and the context bias.
void register_commands(app::CommandRegistry& registry);

}  // namespace whisper_engine
