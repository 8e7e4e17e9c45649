#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "database/error.h"
#include "database/sqlite.h"

namespace database {

// The full-text auxiliary function `bm25_sized(table, sz)`: FTS5's own bm25 with default weights, the same
// value to the bit, but reading the row's token count from `sz`, the row's blob of the table's size table
// joined in by the statement. The built-in looks that count up with a statement of its own for every
// match, which is most of what ranking a common word costs. Without a readable blob it asks FTS5 itself.
// `sz` may instead be `TokenCounts::parameter`: the count then comes from memory.
Result<void> register_fts_rank(Connection& connection);

// The token count of every row of `transcripts_fts`, as its size table held them at one state of the
// index, kept in memory for the ranking: read from the table, each of a common word's matches costs a
// B-tree search, which is most of what ranking it costs. A state is told by the index's own records of its
// segments and totals, which FTS5 rewrites with every change of a row's tokens; a held set is used only
// while they read the same. One per database, shared by its connections.
class TokenCounts {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  struct Snapshot {
    std::vector<std::uint8_t> state;
    std::vector<std::uint32_t> counts;  // by row id; kAbsent where the size table has no row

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

  // `snapshot` as the `sz` argument of `bm25_sized`.
  static BoundPointer parameter(const Snapshot& snapshot);

 private:
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> held_;
};

}  // namespace database
