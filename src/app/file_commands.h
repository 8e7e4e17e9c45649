#pragma once

namespace app {

class CommandRegistry;

// Binds the shell's file and status commands.
void register_file_commands(CommandRegistry& registry);

}  // namespace app
