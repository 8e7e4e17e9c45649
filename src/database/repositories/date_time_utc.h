#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"
#include "database/error.h"
#include "database/sqlite.h"

namespace database::repositories {

// The meeting timestamp columns (declared type DATETIME): a UTC instant.
struct DateTimeUtc {
  core::time::SysTime instant{};

  // RFC 3339 with "+00:00"; a fraction of 3, 6 or 9 digits only when the instant has one.
  std::string rfc3339() const;
  friend bool operator==(const DateTimeUtc&, const DateTimeUtc&) = default;
};

// Text: RFC 3339, else date, " " or "T", HH:MM or HH:MM:SS[.fraction], then nothing (UTC), "Z" or ±HH:MM.
std::optional<core::time::SysTime> parse_date_time_text(std::string_view text);

// Reads a column as DateTimeUtc: text as above, integer as Unix seconds, real as a Julian day number.
Result<DateTimeUtc> read_date_time(const Row& row, std::string_view column);

// The current time in the two stored forms: RFC 3339 ("2026-03-04T09:15:02.123456+00:00") and the
// space-separated form without offset ("2026-03-04 09:15:02.123456").
std::string now_rfc3339();
std::string now_space_separated();

}  // namespace database::repositories
