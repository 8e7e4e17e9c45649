#pragma once

#include "app/command.h"

namespace whisper_engine {

// Binds the commands of the parallel processor: its life, its runs, chunking and the machine's resources.
void register_parallel_commands(app::CommandRegistry& registry);

}  // namespace whisper_engine
