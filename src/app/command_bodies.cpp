/*
 * Binds two groups of command bodies to one registry, file commands first, then meeting commands.
 */
#include "app/command_bodies.h"

#include "api/meeting_commands.h"
#include "app/command.h"
#include "app/file_commands.h"

namespace app {

void register_all_commands(CommandRegistry& registry) {
  register_file_commands(registry);
  api::register_meeting_commands(registry);
}

}  // namespace app
