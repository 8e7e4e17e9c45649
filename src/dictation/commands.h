#pragma once

namespace app {
class CommandRegistry;
}

namespace dictation::commands {
void register_dictation_commands(app::CommandRegistry& registry);
}
