#pragma once

#include "app/command.h"

namespace diarization_engine {

// Binds the speaker-model commands: the switch, the list, loading, downloads and deletion.
void register_commands(app::CommandRegistry& registry);

}  // namespace diarization_engine
