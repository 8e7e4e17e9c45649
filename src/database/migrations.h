#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "database/error.h"
#include "database/sqlite.h"

// The schema of the meeting database: an ordered list of forward migrations compiled into the executable,
// and the runner that applies the missing ones and records each in a ledger table of the same file with the
// SHA-384 checksum of its SQL text.
namespace database {

struct Migration {
  std::int64_t version;  // yyyymmddhhmmss
  std::string_view description;
  std::string_view sql;
};

inline constexpr const char* kLedgerTable = "schema_migrations";

// The embedded list in version order.
std::span<const Migration> migrations();
// SHA-384 of a migration's SQL text (48 bytes).
std::vector<std::uint8_t> checksum(const Migration& migration);

// Brings the file up to date on `connection` with `list` (the embedded list unless a test gives another).
Result<void> run_migrations(Connection& connection);
Result<void> run_migrations(Connection& connection, std::span<const Migration> list);

}  // namespace database
