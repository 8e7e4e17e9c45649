#pragma once

#include "app/command.h"

namespace llm {

// The provider commands: Ollama models listed, pulled, deleted and sized; the cloud model pickers.
void register_llm_commands(app::CommandRegistry& registry);

}  // namespace llm
