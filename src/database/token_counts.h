#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/error.h"
#include "database/sqlite.h"

namespace database {

namespace detail {
struct CountsJournal;
}

// The token count of every row of `transcripts_fts`, as its size table held them at one state of the
// index, kept in memory for the ranking: read from the table, each of a common word's matches costs a
// B-tree search, which is most of what ranking it costs. A state is told by the index's own records of its
// segments and totals, which FTS5 rewrites with every change of a row's tokens; a held set is used only
// while they read the same. One per database, shared by its connections.
//
// Reading every row costs a hundred milliseconds at a million rows, too much for the first keystroke after
// each saved segment. So the rows the watched connections write are noted as their transactions commit,
// and a state after a change is reached from the one held by reading those rows alone. Where the notes may
// be incomplete (a connection that cannot be watched, too many rows, totals that disagree with the
// index's own, a change nobody noted) every row is read again. Memory: four bytes per row id, and up to
// 64 k noted rows.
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
    static constexpr unsigned kBlockBits = 16;
    // Counts of consecutive row ids, kAbsent where the size table has no row; a block a change did not
    // touch is shared with the state before it.
    using Block = std::vector<std::uint32_t>;

    std::vector<std::uint8_t> state;
    std::vector<std::shared_ptr<const Block>> blocks;
    std::size_t extent = 0;    // row ids below it are held
    std::int64_t rows = 0;     // of them, those present
    std::uint64_t tokens = 0;  // and their tokens in all
    // Notes from this position on may hold rows written after the state was read; none where the notes
    // cannot tell which.
    std::optional<std::uint64_t> noted;
    mutable PhraseRows phrase_rows;  // learned while the state lasts

    std::optional<std::uint32_t> count_of(std::int64_t row) const {
      if (row < 0 || static_cast<std::uint64_t>(row) >= extent) return std::nullopt;
      const auto at = static_cast<std::size_t>(row);
      const std::uint32_t count = (*blocks[at >> kBlockBits])[at & ((std::size_t{1} << kBlockBits) - 1)];
      if (count == kAbsent) return std::nullopt;
      return count;
    }
  };

  TokenCounts();

  // Notes the rows `connection` writes to the index from now on. Every connection that writes to the
  // database must be watched, or counts held may be out of step with the rows it writes; one that cannot
  // be (a file not in write-ahead-log mode) leaves every change to a whole read.
  Result<void> watch(Connection& connection);

  // The counts for the state `connection` reads, which must be inside the read transaction of the
  // statement that uses them: the held set while the index is unchanged, otherwise the held set with the
  // rows noted since, or read afresh. Follows later changes only when called before anything else is read
  // in the transaction. Null when the row ids are too sparse to hold by position.
  Result<std::shared_ptr<const Snapshot>> current(Connection& connection);

 private:
  std::shared_ptr<detail::CountsJournal> journal_;
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> held_;
};

// Whether `connection` reads the index in the state `state` (as `TokenCounts::Snapshot::state` tells one).
// Inside a read transaction.
Result<bool> in_state(Connection& connection, const std::vector<std::uint8_t>& state);

// A row's blob of the size table of a one-column table: exactly one varint, as FTS5 writes it; none for a
// blob FTS5 would not read.
std::optional<std::uint32_t> stored_token_count(const std::uint8_t* bytes, int size);

}  // namespace database
