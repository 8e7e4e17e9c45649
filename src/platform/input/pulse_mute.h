#pragma once

#include <optional>

namespace platform::input {

// The mute switch of the sound server's default source (1 muted, 0 not); none without a server or source.
std::optional<int> default_source_muted();

}  // namespace platform::input
