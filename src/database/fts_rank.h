#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/error.h"
#include "database/sqlite.h"

struct fts5_api;

namespace database {

// The connection's full-text search, to extend it.
Result<fts5_api*> fts5_api_of(Connection& connection);

// Registers the full-text auxiliary function the ranking below walks the matches with.
Result<void> register_fts_rank(Connection& connection);

// The token count of every row of `transcripts_fts`, as its size table held them at one state of the
// index, kept in memory for the ranking: read from the table, each of a common word's matches costs a
// B-tree search, which is most of what ranking it costs. A state is told by the index's own records of its
// segments and totals, which FTS5 rewrites with every change of a row's tokens; a held set is used only
// while they read the same. One per database, shared by its connections.
class TokenCounts {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  // The rows each phrase alone matches, as rankings counted them in one state of the index. A word's
  // weight needs that count, which FTS5 can only take by reading the word's whole list: most of what
  // ranking a query of several common words costs. Thread-safe.
  class PhraseRows {
   public:
    std::optional<std::int64_t> find(const std::string& phrase) const;
    void note(const std::string& phrase, std::int64_t rows);

   private:
    static constexpr std::size_t kMost = 4096;  // a few bytes each; beyond it new phrases go uncounted
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::int64_t> rows_;
  };
  struct Snapshot {
    std::vector<std::uint8_t> state;
    std::vector<std::uint32_t> counts;  // by row id; kAbsent where the size table has no row
    mutable PhraseRows phrase_rows;     // learned while the state lasts

    std::optional<std::uint32_t> count_of(std::int64_t row) const {
      if (row < 0 || static_cast<std::uint64_t>(row) >= counts.size()) return std::nullopt;
      const std::uint32_t count = counts[static_cast<std::size_t>(row)];
      if (count == kAbsent) return std::nullopt;
      return count;
    }
  };

  // The counts for the state `connection` reads, which must be inside the read transaction of the
  // statement that uses them: the held set while the index is unchanged, otherwise read afresh.
  // Null when the row ids are too sparse to hold by position.
  Result<std::shared_ptr<const Snapshot>> current(Connection& connection);

 private:
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> held_;
};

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

// Whether `connection` reads the index in the state `state` (as `TokenCounts::Snapshot::state` tells one).
// Inside a read transaction.
Result<bool> in_state(Connection& connection, const std::vector<std::uint8_t>& state);

}  // namespace database
