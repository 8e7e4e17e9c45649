#pragma once

#include "app/command.h"

namespace parakeet_engine {

// Binds the Parakeet commands: models, downloads, loading, transcription and the readiness check.
void register_commands(app::CommandRegistry& registry);

}  // namespace parakeet_engine
