#pragma once

namespace app {
class CommandRegistry;
}

// The onboarding's database commands: first-launch check, fresh database with the default models, import
// of an earlier version's database, finding such a database, showing the folder.
namespace database::commands {

void register_database_commands(app::CommandRegistry& registry);

}  // namespace database::commands
