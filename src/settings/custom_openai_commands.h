#pragma once

#include "app/command.h"

namespace api {

// Binds the commands of the custom language-model endpoint.
void register_custom_openai_commands(app::CommandRegistry& registry);

}  // namespace api
