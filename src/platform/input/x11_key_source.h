#pragma once

#include "platform/input/key_source.h"

namespace platform::input {

// The X11 key source, or null when no display answers.
std::unique_ptr<KeySource> open_x11_key_source();

}  // namespace platform::input
