#pragma once

#include "app/command.h"

namespace api {

// Binds the settings commands: summary model and provider keys, summary language, custom vocabulary, links.
void register_settings_commands(app::CommandRegistry& registry);

}  // namespace api
