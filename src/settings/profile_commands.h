#pragma once

#include "app/command.h"

namespace api {

// Binds the commands of the legacy profile backend.
void register_profile_commands(app::CommandRegistry& registry);

}  // namespace api
