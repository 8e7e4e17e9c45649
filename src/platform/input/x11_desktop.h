#pragma once

#include "platform/input/desktop.h"

namespace platform::input {

// The X11 desktop, or null when no display answers.
std::unique_ptr<Desktop> open_x11_desktop();

}  // namespace platform::input
