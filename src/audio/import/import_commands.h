/*
 * Declares the hook that adds import commands to the application's registry.
 */
#pragma once

#include "app/command.h"

namespace audio::import {

void register_import_commands(app::CommandRegistry& registry);

}  // namespace audio::import
