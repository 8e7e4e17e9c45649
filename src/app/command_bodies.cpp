#include "app/command_bodies.h"

#include "app/command.h"
#include "app/file_commands.h"

namespace app {

void register_all_commands(CommandRegistry& registry) {
  register_file_commands(registry);
}

}  // namespace app
