#pragma once

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace audio::storage {

// A system error as the meeting folder's writers report it: "No space left on device (os error 28)".
inline std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace audio::storage
