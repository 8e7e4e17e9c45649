#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/error.h"
#include "database/sqlite.h"
#include "database/token_counts.h"

struct fts5_api;

namespace database {

// The connection's full-text search, to extend it.
Result<fts5_api*> fts5_api_of(Connection& connection);

// Registers the full-text auxiliary function the ranking below walks the matches with.
Result<void> register_fts_rank(Connection& connection);

struct RankedMatch {
  std::int64_t row;
  double score;  // lower is better
};

// Runs `job` on another connection, inside a read transaction in the same state of the index as the
// caller's; false where it cannot (no connection free, another state, or the job failed).
using Elsewhere = std::function<bool(const std::function<Result<void>(Connection&)>& job)>;

// The best `limit` matches of the word-index query made of `phrases` (FTS5 phrases, joined by spaces) by
// FTS5's own bm25 with default weights, the same value to the bit, in order, ties in row order as a sorter
// keeps them; with no limit, every match. The built-in costs more than it needs to on a common word: it
// looks each match's token count up with a statement of its own, reads every phrase's list once more for
// its weight, and the statement around it sorts every score. Here the counts come from `counts` (the size
// table joined in where null); a phrase's rows from the counts' `phrase_rows`, else a lone phrase's from
// the number of matches and each other phrase's from a count of its own, noted there for the next query.
// Where every phrase's rows are known, each match is scored as the walk meets it and only the best are
// kept. With held counts and `elsewhere` the row ids are cut into up to `parts` ranges (fewer where the
// phrases' rows are known to be few), each walked and counted on a connection of its own at the same
// time, or on this one where `elsewhere` cannot. To be called inside the read transaction `counts` was
// taken in.
Result<std::vector<RankedMatch>> rank_matches(Connection& connection, const std::vector<std::string>& phrases,
                                              const TokenCounts::Snapshot* counts, std::size_t limit = SIZE_MAX,
                                              const Elsewhere& elsewhere = {}, unsigned parts = 1);

// Runs `job` for each of `parts` parts, on `connection` and at the same time on other connections through
// `elsewhere`, each part taken by whichever comes for it first; then here each part no other connection
// could do. A job must start its part afresh. Fails with the first part that failed here.
Result<void> run_in_parts(Connection& connection, unsigned parts, const Elsewhere& elsewhere,
                          const std::function<Result<void>(Connection&, unsigned part)>& job);

}  // namespace database
