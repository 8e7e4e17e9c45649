#pragma once

#include "app/command.h"

namespace api {

// Binds the interface's commands on stored meetings (api/meeting_command_bodies.h).
void register_meeting_commands(app::CommandRegistry& registry);

}  // namespace api
