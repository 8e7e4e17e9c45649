#include "database/token_counts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace database {
namespace {

using Snapshot = TokenCounts::Snapshot;
constexpr std::size_t kBlockSize = std::size_t{1} << Snapshot::kBlockBits;

// What identifies a state of the index: its averages record (rows and tokens in all), its structure record
// (every segment, and a counter of segments ever written) and the highest row id of the size table. Each
// part is its type, its size in four bytes and its bytes.
Result<std::vector<std::uint8_t>> index_state(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT (SELECT block FROM transcripts_fts_data WHERE id = 1), (SELECT block FROM transcripts_fts_data "
      "WHERE id = 10), (SELECT max(id) FROM transcripts_fts_docsize)");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  std::vector<std::uint8_t> state;
  for (int column = 0; *row && column < 3; ++column) {
    sqlite3_stmt* handle = statement->handle();
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle, column));
    const int size = sqlite3_column_bytes(handle, column);
    state.push_back(static_cast<std::uint8_t>(sqlite3_column_type(handle, column)));
    for (int shift = 0; shift < 32; shift += 8) state.push_back(static_cast<std::uint8_t>(size >> shift));
    if (bytes) state.insert(state.end(), bytes, bytes + size);
  }
  return state;
}

// SQLite's variable-length integer, as FTS5 writes its records: none where it runs past `end`.
std::optional<std::uint64_t> varint(const std::uint8_t*& at, const std::uint8_t* end) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at == end) return std::nullopt;
    const std::uint8_t byte = *at++;
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

struct Totals {
  std::int64_t rows = 0;
  std::uint64_t tokens = 0;
};

// The rows and tokens in all, as the index's averages record of the state holds them; none where the
// record cannot be read as that of a one-column table.
std::optional<Totals> totals_of(const std::vector<std::uint8_t>& state) {
  if (state.size() < 5) return std::nullopt;
  std::uint32_t size = 0;
  for (int k = 0; k < 4; ++k) size |= static_cast<std::uint32_t>(state[1 + k]) << (8 * k);
  if (state[0] == SQLITE_NULL) return Totals{};  // no row ever written
  if (state[0] != SQLITE_BLOB || state.size() < 5 + std::size_t{size}) return std::nullopt;
  const std::uint8_t* at = state.data() + 5;
  const std::uint8_t* end = at + size;
  const auto rows = varint(at, end);
  const auto tokens = varint(at, end);
  if (!rows || !tokens || at != end) return std::nullopt;
  return Totals{static_cast<std::int64_t>(*rows), *tokens};
}

// Held by position, a few rows scattered over a wide range of ids would cost more than they save.
bool too_sparse(std::int64_t last, std::int64_t rows) { return last >= 4 * rows + 65'536; }

// Each row's count put in place, into blocks that are this snapshot's own.
class Filler {
 public:
  explicit Filler(Snapshot& snapshot) : snapshot_(snapshot), own_(snapshot.blocks.size(), nullptr) {}

  std::uint32_t at(std::size_t row) const {
    return row < snapshot_.extent ? (*snapshot_.blocks[row >> Snapshot::kBlockBits])[row & (kBlockSize - 1)]
                                  : TokenCounts::kAbsent;
  }
  void set(std::size_t row, std::uint32_t count) {
    const std::uint32_t before = at(row);
    if (before == count) return;
    if (before != TokenCounts::kAbsent) {
      --snapshot_.rows;
      snapshot_.tokens -= before;
    }
    if (count != TokenCounts::kAbsent) {
      ++snapshot_.rows;
      snapshot_.tokens += count;
    }
    const std::size_t block = row >> Snapshot::kBlockBits;
    while (snapshot_.blocks.size() <= block) {
      auto added = std::make_shared<Snapshot::Block>(kBlockSize, TokenCounts::kAbsent);
      own_.push_back(added.get());
      snapshot_.blocks.push_back(std::move(added));
    }
    if (!own_[block]) {
      auto copy = std::make_shared<Snapshot::Block>(*snapshot_.blocks[block]);
      own_[block] = copy.get();
      snapshot_.blocks[block] = std::move(copy);
    }
    (*own_[block])[row & (kBlockSize - 1)] = count;
    snapshot_.extent = std::max(snapshot_.extent, row + 1);
  }

 private:
  Snapshot& snapshot_;
  std::vector<Snapshot::Block*> own_;  // null where the block is shared with another snapshot
};

std::uint32_t count_in(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, column));
  if (!bytes) return TokenCounts::kAbsent;
  // A blob FTS5 would not read stays absent: the ranking then asks FTS5 itself, which reports it.
  return stored_token_count(bytes, sqlite3_column_bytes(row, column)).value_or(TokenCounts::kAbsent);
}

// Every row's count; null when the ids are too sparse.
Result<std::shared_ptr<Snapshot>> read_all(Connection& connection) {
  struct Extent {
    std::int64_t rows = 0;
    std::int64_t last = -1;
  };
  auto extent = connection.fetch_one<Extent>("SELECT count(*), coalesce(max(id), -1) FROM transcripts_fts_docsize",
                                             [](Row& row) -> Result<Extent> {
                                               return Extent{row.int64_at(0), row.int64_at(1)};
                                             });
  if (!extent) return std::unexpected(extent.error());
  if (too_sparse(extent->last, extent->rows)) return std::shared_ptr<Snapshot>{};
  auto loaded = std::make_shared<Snapshot>();
  Filler filler(*loaded);
  auto statement = connection.prepare("SELECT id, sz FROM transcripts_fts_docsize");
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    sqlite3_stmt* row = statement->handle();
    const sqlite3_int64 id = sqlite3_column_int64(row, 0);
    if (id < 0 || id > extent->last) continue;
    if (const std::uint32_t count = count_in(row, 1); count != TokenCounts::kAbsent)
      filler.set(static_cast<std::size_t>(id), count);
  }
  return loaded;
}

// `base` brought to the state `connection` reads by reading `written` again, the rows written since;
// null where what comes out disagrees with the index's own totals (a change not noted) or gets too sparse.
Result<std::shared_ptr<Snapshot>> follow(Connection& connection, const Snapshot& base,
                                         const std::vector<std::int64_t>& written, const Totals& totals) {
  auto next = std::make_shared<Snapshot>();
  next->blocks = base.blocks;
  next->extent = base.extent;
  next->rows = base.rows;
  next->tokens = base.tokens;
  Filler filler(*next);
  auto statement = connection.prepare("SELECT sz FROM transcripts_fts_docsize WHERE id = ?");
  if (!statement) return std::unexpected(statement.error());
  const auto most = static_cast<std::int64_t>(4 * (base.rows + static_cast<std::int64_t>(written.size())) + 65'536);
  for (const std::int64_t id : written) {
    // Negative ids are never held: the ranking asks FTS5 for them.
    if (id < 0) continue;
    if (id >= most) return std::shared_ptr<Snapshot>{};
    if (auto reset = statement->reset(); !reset) return std::unexpected(reset.error());
    statement->bind_all(id);
    auto found = statement->step();
    if (!found) return std::unexpected(found.error());
    filler.set(static_cast<std::size_t>(id), *found ? count_in(statement->handle(), 0) : TokenCounts::kAbsent);
  }
  if (next->rows != totals.rows || next->tokens != totals.tokens) return std::shared_ptr<Snapshot>{};
  if (too_sparse(static_cast<std::int64_t>(next->extent) - 1, next->rows)) return std::shared_ptr<Snapshot>{};
  return next;
}

}  // namespace

// The rows the watched connections wrote to the size table, noted by each transaction as it commits, in
// the order they did. A commit's rows are noted before any reader can see them, and stay open until the
// commit is in the log: a state read after `settled()` was taken holds no commit noted before it that it
// could miss.
struct detail::CountsJournal {
  static constexpr std::size_t kMost = 65'536;  // beyond it reading every row costs less

  std::mutex mutex;
  bool blind = false;                 // a connection writes unwatched
  std::uint64_t end = 0;              // the position after the last row noted
  std::uint64_t known_from = 0;       // rows before it were not kept
  std::vector<std::int64_t> rows;     // at positions [end - rows.size(), end)
  std::multiset<std::uint64_t> open;  // where the rows of commits not yet in the log start

  // Where the rows start that a state read from now on may not hold yet.
  std::uint64_t settled() {
    std::lock_guard lock(mutex);
    return open.empty() ? end : std::min(*open.begin(), end);
  }
  // Notes a committing transaction's rows; answers where they start, to settle once it has committed.
  std::uint64_t note(const std::vector<std::int64_t>& written, bool lost) {
    std::lock_guard lock(mutex);
    const std::uint64_t start = end;
    open.insert(start);
    if (lost || rows.size() + written.size() > kMost) {
      rows.clear();
      end += written.size() + 1;
      known_from = end;
    } else {
      rows.insert(rows.end(), written.begin(), written.end());
      end += written.size();
    }
    return start;
  }
  void settle(std::uint64_t start) {
    std::lock_guard lock(mutex);
    if (auto found = open.find(start); found != open.end()) open.erase(found);
  }
  // Each row noted from `from` on, once, in order; none where some may be missing.
  std::optional<std::vector<std::int64_t>> since(std::uint64_t from) {
    std::lock_guard lock(mutex);
    if (blind || from < known_from || from < end - rows.size() || from > end) return std::nullopt;
    std::vector<std::int64_t> out(rows.end() - static_cast<std::ptrdiff_t>(end - from), rows.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  void forget_before(std::uint64_t position) {
    std::lock_guard lock(mutex);
    const std::uint64_t first = end - rows.size();
    if (position <= first) return;
    rows.erase(rows.begin(),
               rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position - first, rows.size())));
  }
};

namespace {

using Journal = detail::CountsJournal;

// What the default log hook this one replaces did: a passive checkpoint once the log holds this many pages.
constexpr int kAutoCheckpointPages = 1000;

// One connection's rows written to the size table in its open transaction.
struct Watch {
  std::shared_ptr<Journal> journal;
  std::vector<std::int64_t> written;
  bool lost = false;                      // more than the journal keeps
  std::vector<std::uint64_t> committing;  // noted, not yet in the log

  ~Watch() { settle(); }
  void clear() {
    if (written.capacity() > 4096) {
      std::vector<std::int64_t>().swap(written);
    } else {
      written.clear();
    }
    lost = false;
  }
  void settle() {
    for (const std::uint64_t start : committing) journal->settle(start);
    committing.clear();
  }
};

void on_update(void* context, int, const char* database, const char* table, sqlite3_int64 row) {
  auto& watch = *static_cast<Watch*>(context);
  if (watch.lost || std::strcmp(table, "transcripts_fts_docsize") != 0 || std::strcmp(database, "main") != 0) return;
  if (watch.written.size() >= Journal::kMost) {
    watch.clear();
    watch.lost = true;
    return;
  }
  watch.written.push_back(row);
}

// Before the commit: its rows are noted while no reader can see them yet.
int on_commit(void* context) {
  auto& watch = *static_cast<Watch*>(context);
  if (!watch.written.empty() || watch.lost) {
    watch.committing.push_back(watch.journal->note(watch.written, watch.lost));
    watch.clear();
  }
  return 0;
}

void on_rollback(void* context) {
  auto& watch = *static_cast<Watch*>(context);
  watch.clear();
  watch.settle();
}

// After a commit is in the log, with the write lock given back.
int on_logged(void* context, sqlite3* db, const char* database, int pages) {
  static_cast<Watch*>(context)->settle();
  if (pages >= kAutoCheckpointPages) sqlite3_wal_checkpoint(db, database);
  return SQLITE_OK;
}

}  // namespace

std::optional<std::uint32_t> stored_token_count(const std::uint8_t* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size && i < 5; ++i) {
    value = (value << 7) | (bytes[i] & 0x7f);
    if ((bytes[i] & 0x80) == 0) {
      if (i + 1 != size || value > 0x7fffffff) return std::nullopt;
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> TokenCounts::PhraseRows::find(const std::string& phrase) const {
  std::lock_guard lock(mutex_);
  const auto found = rows_.find(phrase);
  if (found == rows_.end()) return std::nullopt;
  return found->second;
}

void TokenCounts::PhraseRows::note(const std::string& phrase, std::int64_t rows) {
  std::lock_guard lock(mutex_);
  if (rows_.size() < kMost) rows_.emplace(phrase, rows);
}

TokenCounts::TokenCounts() : journal_(std::make_shared<detail::CountsJournal>()) {}

Result<void> TokenCounts::watch(Connection& connection) {
  auto mode = connection.fetch_one<std::string>(
      "PRAGMA journal_mode", [](Row& row) -> Result<std::string> { return row.text_at(0).value_or(""); });
  if (!mode) return std::unexpected(mode.error());
  // Without the log there is no moment at which a commit is known to be readable.
  if (*mode != "wal") {
    std::lock_guard lock(journal_->mutex);
    journal_->blind = true;
    return {};
  }
  auto watch = std::make_shared<Watch>();
  watch->journal = journal_;
  sqlite3* db = connection.handle();
  sqlite3_update_hook(db, on_update, watch.get());
  sqlite3_commit_hook(db, on_commit, watch.get());
  sqlite3_rollback_hook(db, on_rollback, watch.get());
  sqlite3_wal_hook(db, on_logged, watch.get());
  connection.keep_until_closed(std::move(watch));
  return {};
}

Result<std::shared_ptr<const Snapshot>> TokenCounts::current(Connection& connection) {
  // Taken before the transaction's first read: every commit the state read then misses is noted from it
  // on. Once the transaction has read, a commit noted meanwhile may be in its state or not.
  std::optional<std::uint64_t> noted;
  if (connection.in_transaction() && sqlite3_txn_state(connection.handle(), "main") == SQLITE_TXN_NONE)
    noted = journal_->settled();
  auto state = index_state(connection);
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<const Snapshot> base;
  {
    std::lock_guard lock(mutex_);
    if (held_ && held_->state == *state) return held_;
    base = held_;
  }
  std::shared_ptr<Snapshot> next;
  const auto totals = totals_of(*state);
  if (base && base->noted && totals) {
    // No row noted since: the index changed by a hand not watched.
    if (auto written = journal_->since(*base->noted); written && !written->empty()) {
      auto followed = follow(connection, *base, *written, *totals);
      if (!followed) return std::unexpected(followed.error());
      next = std::move(*followed);
    }
  }
  if (!next) {
    auto read = read_all(connection);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::shared_ptr<const Snapshot>{};
    next = std::move(*read);
  }
  next->state = std::move(*state);
  next->noted = noted;
  std::shared_ptr<const Snapshot> snapshot = std::move(next);
  std::lock_guard lock(mutex_);
  held_ = snapshot;
  journal_->forget_before(noted.value_or(journal_->settled()));
  return snapshot;
}

Result<bool> in_state(Connection& connection, const std::vector<std::uint8_t>& state) {
  auto current = index_state(connection);
  if (!current) return std::unexpected(current.error());
  return *current == state;
}

}  // namespace database
