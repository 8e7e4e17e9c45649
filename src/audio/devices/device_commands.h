#pragma once

#include "app/command.h"

namespace audio::devices {

// Binds the device list, the permission and the level-monitor commands.
void register_device_commands(app::CommandRegistry& registry);

}  // namespace audio::devices
