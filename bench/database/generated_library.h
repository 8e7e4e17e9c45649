#pragma once

#include <cstdint>

#include "database/error.h"
#include "database/sqlite.h"

// A user's library made up for benchmarks: meetings of spoken sentences from a meeting-like vocabulary with
// a long tail of rare words, four speaker labels (one of them empty) and a finished summary for every third
// meeting. Deterministic for a seed.
namespace bench_database {

struct LibraryShape {
  std::int64_t meetings;
  std::int64_t segments_per_meeting;
};

// Adds the meetings with their segments and summaries to the tables of `connection` in one transaction. Any
// schema from the first migration on takes them: only the columns every version has are written.
database::Result<void> fill_library(database::Connection& connection, LibraryShape shape, std::uint32_t seed = 1);

}  // namespace bench_database
