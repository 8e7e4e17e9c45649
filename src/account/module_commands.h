#pragma once

namespace app {
class CommandRegistry;
}

namespace parvolen::modules {

// The interface's commands of the workspace modules: placement, theme, paths, badges and web sign-in.
void register_module_commands(app::CommandRegistry& registry);

}  // namespace parvolen::modules
