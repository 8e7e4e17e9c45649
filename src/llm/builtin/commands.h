#pragma once

#include "app/command.h"

namespace summary::summary_engine {

// The builtin_ai_ commands: recommendation, best installed model, ready check, info, list, download,
// cancel and delete of the built-in models.
void register_builtin_ai_commands(app::CommandRegistry& registry);

}  // namespace summary::summary_engine
