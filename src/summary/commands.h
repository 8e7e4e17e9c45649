/*
 * Offers the single call that binds the summary commands to a registry.
 */
#pragma once

#include "app/command.h"

namespace summary {

void register_summary_commands(app::CommandRegistry& registry);

}  // namespace summary
