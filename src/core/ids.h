#pragma once

#include <string>
#include <string_view>

namespace core::ids {

// A random version-4 UUID, lower-case hyphenated.
std::string uuid_v4();
// prefix + uuid_v4(), e.g. "meeting-" + uuid.
std::string prefixed(std::string_view prefix);
// Random bytes from the system's cryptographic source, as lower-case hex.
std::string random_hex(std::size_t bytes);

}  // namespace core::ids
