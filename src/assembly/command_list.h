#pragma once

namespace app {
class CommandRegistry;
}

namespace assembly {

// Binds the bodies of every subsystem's commands to the table: the one caller of every register_*_commands.
void register_all_commands(app::CommandRegistry& registry);

}  // namespace assembly
