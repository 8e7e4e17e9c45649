#pragma once

namespace app {
class CommandRegistry;
}

namespace parvolen::commands {

// The account service's commands: connection and status, the scheduler and appointments, calendar
// views and search.
void register_parvolen_commands(app::CommandRegistry& registry);

}  // namespace parvolen::commands
