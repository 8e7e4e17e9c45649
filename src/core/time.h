#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace core::time {

using SysTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with the offset written "+00:00", e.g. "2026-12-15T17:26:21.123456789+00:00".
// Sub-second digits: nanoseconds with trailing zeros kept in groups of 3 (0, 3, 6 or 9 digits), as the
// meeting files and the database have always been written.
std::string rfc3339_utc(SysTime at);
std::string rfc3339_utc_now();
// Fixed number of fractional digits (0-9), e.g. millis=3 -> "2026-12-15T17:26:21.123+00:00".
std::string rfc3339_utc(SysTime at, int fraction_digits);
// "Z" suffix form, e.g. "2026-12-15T17:26:21.123Z" (3 digits).
std::string iso8601_millis_z(SysTime at);

// Accepts RFC 3339 with any offset ("Z", "+hh:mm", "-hh:mm") and optional fraction; also "YYYY-MM-DD HH:MM:SS".
std::optional<SysTime> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch.
long long unix_millis(SysTime at);
long long unix_millis_now();

}  // namespace core::time
