#pragma once

#include "app/command.h"

namespace audio::capture {

// Binds the system-audio listing and the capture trial.
void register_capture_commands(app::CommandRegistry& registry);

}  // namespace audio::capture
