/*
 * Turns SQLite's C calls into objects that own their handles and report failures as Result errors.
 * A Connection compiles SQL into a Statement, whose binds record their first failure for step() to
 * return; after a step that yields a row, a Row reads columns straight from the statement and
 * checks name and stored type before converting. A write Transaction queues in the WriterQueue its
 * Connection shares with others on the same file, then takes the file's lock, and gives the two up
 * in reverse order. A Connection has to stay in place and outlive its Transactions, which keep a
 * pointer to it.
 */
#include "database/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <utility>

namespace database {
namespace {

const char* storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(statement_.handle()); }
int Row::type_at(int index) const { return sqlite3_column_type(statement_.handle(), index); }
std::string_view Row::name_at(int index) const {
  const char* name = sqlite3_column_name(statement_.handle(), index);
  return name ? std::string_view(name) : std::string_view();
}

// Compares case-sensitively from the left, so when two columns share a name the first one answers.
int Row::index_of(std::string_view name) const {
  const int count = column_count();
  for (int i = 0; i < count; ++i) {
    if (name_at(i) == name) return i;
  }
  return -1;
}

bool Row::has_column(std::string_view name) const { return index_of(name) >= 0; }

std::optional<std::string> Row::text_at(int index) const {
  if (type_at(index) == SQLITE_NULL) return std::nullopt;
  // This call may convert the value in place, so the size has to be asked for after it; the size
  // in bytes also keeps text with embedded zero bytes whole.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.handle(), index));
  const int size = sqlite3_column_bytes(statement_.handle(), index);
  return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}
std::int64_t Row::int64_at(int index) const { return sqlite3_column_int64(statement_.handle(), index); }
double Row::real_at(int index) const { return sqlite3_column_double(statement_.handle(), index); }

namespace {

// Shared checks of the by-name readers: the column must exist and, unless `nullable`, hold a value.
struct Lookup {
  int index = -1;
  int type = SQLITE_NULL;
};

// Takes the stored type before a reader converts anything, since SQLite leaves the type undefined
// after a conversion.
Result<Lookup> look_up(const Row& row, std::string_view name) {
  const int index = row.index_of(name);
  if (index < 0) return std::unexpected(Error::column_decode(name, "no column of that name in the result"));
  return Lookup{index, row.type_at(index)};
}

Error mismatch(std::string_view name, std::string_view wanted, int stored) {
  return Error::column_decode(name, std::string("mismatched types; ") + std::string(wanted) +
                                        " is not compatible with SQL type " + storage_name(stored));
}

Error unexpected_null(std::string_view name) {
  return Error::column_decode(name, "unexpected null; the column is read as a required value");
}

}  // namespace

Result<std::optional<std::string>> Row::opt_text(std::string_view name) const {
  auto found = look_up(*this, name);
  if (!found) return std::unexpected(found.error());
  if (found->type == SQLITE_NULL) return std::optional<std::string>{};
  // Only a BLOB is refused: a number comes back as its text, so a stored 42 reads as "42".
  if (found->type == SQLITE_BLOB) return std::unexpected(mismatch(name, "TEXT", found->type));
  return text_at(found->index);
}

Result<std::string> Row::text(std::string_view name) const {
  auto value = opt_text(name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(unexpected_null(name));
  return std::move(**value);
}

Result<std::optional<std::int64_t>> Row::opt_int64(std::string_view name) const {
  auto found = look_up(*this, name);
  if (!found) return std::unexpected(found.error());
  if (found->type == SQLITE_NULL) return std::optional<std::int64_t>{};
  // Nothing is converted here: the text "42" and the real 42.0 are both mismatches, although
  // sqlite3_column_int64 would turn either into 42.
  if (found->type != SQLITE_INTEGER) return std::unexpected(mismatch(name, "INTEGER", found->type));
  return std::optional<std::int64_t>(int64_at(found->index));
}

Result<std::int64_t> Row::int64(std::string_view name) const {
  auto value = opt_int64(name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(unexpected_null(name));
  return **value;
}

Result<std::optional<double>> Row::opt_real(std::string_view name) const {
  auto found = look_up(*this, name);
  if (!found) return std::unexpected(found.error());
  if (found->type == SQLITE_NULL) return std::optional<double>{};
  // An integer is accepted, so a stored 3 reads as 3.0; text is a mismatch even when it spells a
  // number.
  if (found->type != SQLITE_FLOAT && found->type != SQLITE_INTEGER) {
    return std::unexpected(mismatch(name, "REAL", found->type));
  }
  return std::optional<double>(real_at(found->index));
}

Result<double> Row::real(std::string_view name) const {
  auto value = opt_real(name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(unexpected_null(name));
  return **value;
}

// Any nonzero integer is true, 2 and -1 included; a NULL fails inside int64() instead of reading
// as false.
Result<bool> Row::boolean(std::string_view name) const {
  auto value = int64(name);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

Result<std::vector<std::uint8_t>> Row::blob(std::string_view name) const {
  auto found = look_up(*this, name);
  if (!found) return std::unexpected(found.error());
  if (found->type == SQLITE_NULL) return std::unexpected(unexpected_null(name));
  if (found->type != SQLITE_BLOB) return std::unexpected(mismatch(name, "BLOB", found->type));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.handle(), found->index));
  const int size = sqlite3_column_bytes(statement_.handle(), found->index);
  // For a zero-length BLOB SQLite gives a null pointer and size 0, which makes an empty vector.
  return std::vector<std::uint8_t>(data, data + size);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalize the statement and then go on holding the
  // dead handle.
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, 0);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::note_bind(int rc) {
  // Keeps the first failure, so a later bind that succeeds cannot hide it; reset() clears it.
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step().
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, Null) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}
Statement& Statement::bind(int index, BoundPointer value) {
  // The null destructor leaves ownership with the caller, and the cast is there because the C
  // function takes a non-const pointer. SQLite keeps the type pointer without copying the string,
  // so it should be a literal or otherwise static.
  note_bind(sqlite3_bind_pointer(stmt_, index, const_cast<void*>(value.pointer), value.type, nullptr));
  return *this;
}
Statement& Statement::bind_blob(int index, const std::vector<std::uint8_t>& value) {
  note_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
  return *this;
}

Result<bool> Statement::step() {
  // The statement is not run at all after a failed bind; otherwise the parameter would silently
  // count as NULL.
  if (bind_error_ != 0) return std::unexpected(Error::engine(bind_error_, sqlite3_errstr(bind_error_)));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error::engine(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

Result<void> Statement::reset() {
  // The return value is dropped because it repeats the failure of the last step, which step() has
  // already returned.
  sqlite3_reset(stmt_);
  bind_error_ = 0;
  if (sqlite3_clear_bindings(stmt_) != SQLITE_OK) {
    return std::unexpected(Error::engine(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
  }
  return {};
}

// ---- Writer queue ----

namespace detail {

// Hands out turns by ticket: a caller may go on when nobody holds the queue and its ticket is at
// the front. Only a true result takes a turn, and each one has to be matched by exactly one
// leave().
bool WriterQueue::enter(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (held_ && holder_ == std::this_thread::get_id()) return false;
  const std::uint64_t ticket = next_++;
  waiting_.push_back(ticket);
  const auto my_turn = [&] { return !held_ && waiting_.front() == ticket; };
  // The limit measures a standstill, not the whole wait. With a limit of 60 s and another writer
  // starting its turn at 50 s, the wait ends at 60 s, finds served_ changed and begins another 60
  // s.
  for (std::uint64_t seen = served_; !turn_.wait_for(lock, limit, my_turn); seen = served_) {
    if (served_ != seen) continue;
    // A ticket left behind would reach the front with no thread to take it and stop everyone
    // queued after it.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    turn_.notify_all();
    return false;
  }
  waiting_.pop_front();
  ++served_;
  held_ = true;
  holder_ = std::this_thread::get_id();
  return true;
}

// Does not check who calls, so a call without a turn of one's own would release another writer's.
void WriterQueue::leave() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    holder_ = {};
  }
  // Wakes every waiter because only the one with the front ticket may go on, and notify_one could
  // pick a different thread.
  turn_.notify_all();
}

}  // namespace detail

namespace {

// One queue per database file, shared by every connection to it in this process.
std::shared_ptr<detail::WriterQueue> writer_queue_for(const char* file) {
  // An in-memory or temporary database has an empty file name; with no file to share, it gets no
  // queue.
  if (!file || !*file) return nullptr;
  static std::mutex mutex;
  // Weak pointers let a queue go with the last connection that uses it; the map entry stays and is
  // filled again at the next open.
  static std::map<std::string, std::weak_ptr<detail::WriterQueue>> queues;
  std::lock_guard lock(mutex);
  auto& slot = queues[file];
  auto queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<detail::WriterQueue>();
    slot = queue;
  }
  return queue;
}

}  // namespace

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  // Allocation statistics take one process-wide lock on every allocation, which serializes connections that
  // read at the same time (a search walks its parts on several); nothing here reads them. Only possible
  // before the library's first use, and refused harmlessly after it.
  static const int statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)statistics_off;
  // SQLITE_OPEN_NOMUTEX drops SQLite's own locking of the connection, so two threads must not use
  // one Connection at the same time.
  int flags = (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed;
    // the error is therefore built before the close. The handle is null when SQLite could not
    // allocate it.
    Error error =
        db ? Error::engine(sqlite3_extended_errcode(db), sqlite3_errmsg(db)) : Error::engine(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  // From here the object owns the handle, so the early return below closes it.
  Connection connection(db);
  connection.writers_ = writer_queue_for(sqlite3_db_filename(db, "main"));
  if (options.busy_timeout_ms > 0) sqlite3_busy_timeout(db, options.busy_timeout_ms);
  if (!options.checkpoint_on_close) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (options.foreign_keys) {
    // SQLite keeps this setting per connection, not in the file, so it has to be made at each
    // open.
    if (auto done = connection.execute_batch("PRAGMA foreign_keys = ON"); !done) {
      return std::unexpected(done.error());
    }
  }
  return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), writers_(std::move(other.writers_)), kept_(std::move(other.kept_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closes before kept_ is replaced, because hooks on the old handle may still use those
    // contexts.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    writers_ = std::move(other.writers_);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Connection::~Connection() {
  // If a Statement is still alive, sqlite3_close_v2 does not fail but keeps the handle until that
  // statement is finalized.
  if (db_) sqlite3_close_v2(db_);
}

Error Connection::last_error() const { return Error::engine(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

// Prefers the handle's code and message; when the handle recorded no error, as can happen with a
// misused call, the returned code is described instead.
Error Connection::error_for(int rc) const {
  const int code = sqlite3_extended_errcode(db_);
  return code != SQLITE_OK ? last_error() : Error::engine(rc, sqlite3_errstr(rc));
}

// Compiles only the first statement in the text and ignores the rest; execute_batch() is the one
// for several.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_for(rc));
  }
  return Statement(db_, stmt);
}

// Stops at the first statement that fails; the effects of those before it remain unless a
// surrounding transaction is rolled back.
Result<void> Connection::execute_batch(std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec needs a terminated string
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string detail = message ? message : sqlite3_errstr(rc);
    // SQLite allocated the message, so it is copied above and freed here; freeing null does
    // nothing.
    sqlite3_free(message);
    const int code = sqlite3_extended_errcode(db_);
    return std::unexpected(Error::engine(code != SQLITE_OK ? code : rc, std::move(detail)));
  }
  return {};
}

// Discards the rows, such as those of a RETURNING clause. The count means something only after an
// INSERT, UPDATE or DELETE: other statements leave the previous count in place.
Result<std::uint64_t> Connection::run_to_end(Statement& statement) {
  for (;;) {
    auto more = statement.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return changes();
}

std::uint64_t Connection::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(db_)); }
// SQLite can end a transaction by itself after some errors, such as a full disk, so Transaction
// asks here before it sends a ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection, Mode mode) {
  // Stays empty for reads, for databases without a queue and when enter() answers false; the
  // transaction then begins without a turn.
  std::shared_ptr<detail::WriterQueue> turn;
  if (mode == Mode::write && connection.writers() && connection.writers()->enter(kWriterQueueLimit))
    turn = connection.writers();
  auto begun = connection.execute_batch(mode == Mode::write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!begun) {
    // No Transaction exists yet to give the turn back, and keeping it would hold up the file's
    // other writers in this process.
    if (turn) turn->leave();
    return std::unexpected(begun.error());
  }
  // Built only after BEGIN has succeeded, so its destructor cannot roll back a transaction it did
  // not start.
  Transaction transaction(connection);
  transaction.turn_ = std::move(turn);
  return transaction;
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)), turn_(std::move(other.turn_)) {}

Transaction::~Transaction() {
  // Rolls back before leaving the queue, so that the next writer finds the file's lock already
  // released.
  if (open_ && connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
  leave_queue();
}

void Transaction::leave_queue() {
  // Emptying turn_ first makes a second call do nothing: after commit() the destructor comes
  // through here again and must not release the turn of the writer that followed.
  if (auto turn = std::exchange(turn_, nullptr)) turn->leave();
}

Result<void> Transaction::commit() {
  open_ = false;
  auto done = connection_->execute_batch("COMMIT");
  // A COMMIT can fail and leave the transaction open, for instance on a deferred foreign key
  // violation. It is then rolled back, so it cannot be retried, and the caller gets the error of
  // the COMMIT.
  if (!done && connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
  leave_queue();
  return done;
}

Result<void> Transaction::rollback() {
  open_ = false;
  // When the engine has already ended the transaction there is nothing to undo, and that counts as
  // success.
  auto done = connection_->in_transaction() ? connection_->execute_batch("ROLLBACK") : Result<void>{};
  leave_queue();
  return done;
}

}  // namespace database
