#pragma once

namespace app {

class CommandRegistry;

// Binds the bodies of every subsystem's commands to the table.
void register_all_commands(CommandRegistry& registry);

}  // namespace app
