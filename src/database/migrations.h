#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "database/error.h"
#include "database/sqlite.h"

// The schema of the meeting database: an ordered list of forward migrations compiled into the executable,
// and the runner that applies the missing ones and records each in a ledger table of the same file with the
// SHA-384 checksum of its SQL text.
namespace database {

// What the window calls the work of a migration while it runs.
inline constexpr std::string_view kStageUpgrade = "upgrading-database";
inline constexpr std::string_view kStageSearchIndex = "rebuilding-search-index";
inline constexpr std::string_view kStageMeetingList = "counting-meeting-figures";

struct Migration {
  std::int64_t version;  // yyyymmddhhmmss
  std::string_view description;
  std::string_view sql;
  // How many times the SQL walks every transcript row in a query (an index of FTS5 rebuilt, a table filled
  // from a SELECT; not CREATE INDEX, whose walk the engine does not count): what its share of a run's time
  // is measured in. Not part of the checksum.
  int transcript_passes = 0;
  std::string_view stage = kStageUpgrade;
  // What one of its passes costs beside a plain walk over the same rows: its share of a run's bar.
  int pass_weight = 1;

  int weight() const { return transcript_passes * pass_weight; }
};

// An FTS5 index rebuilt with its prefix indexes walks the rows as a plain query does, at some forty times the
// cost (52 s against 1.2 s at a million segments).
inline constexpr int kIndexRebuildWeight = 40;

// Where a run stands: the stage of the migration at work and the share of the run's weighted passes over the
// transcript rows done so far (0 to 1).
struct MigrationProgress {
  std::string_view stage;
  double fraction;
};
// Called on the migrating thread, often (every few thousand engine steps): it must only take note.
using MigrationObserver = std::function<void(const MigrationProgress&)>;

inline constexpr const char* kLedgerTable = "schema_migrations";

// The embedded list in version order.
std::span<const Migration> migrations();
// SHA-384 of a migration's SQL text (48 bytes).
std::vector<std::uint8_t> checksum(const Migration& migration);

// Brings the file up to date on `connection` with `list` (the embedded list unless a test gives another),
// telling `observe` how far it is while a migration that walks the transcripts runs.
Result<void> run_migrations(Connection& connection, const MigrationObserver& observe = {});
Result<void> run_migrations(Connection& connection, std::span<const Migration> list,
                            const MigrationObserver& observe = {});

}  // namespace database
