#pragma once

#include "database/error.h"
#include "database/sqlite.h"

namespace database {

// The full-text auxiliary function `bm25_sized(table, sz)`: FTS5's own bm25 with default weights, the same
// value to the bit, but reading the row's token count from `sz`, the row's blob of the table's size table
// joined in by the statement. The built-in looks that count up with a statement of its own for every
// match, which is most of what ranking a common word costs. Without a readable blob it asks FTS5 itself.
Result<void> register_fts_rank(Connection& connection);

}  // namespace database
