#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "database/error.h"

struct sqlite3;
struct sqlite3_stmt;

// The project's thin RAII layer over libsqlite3: one connection, prepared statements with positional
// binding, rows read by column name, and transactions that roll back unless committed.
namespace database {

// SQL NULL as a bindable value.
struct Null {};
inline constexpr Null null{};

// A pointer handed to an extension function (sqlite3_bind_pointer): SQL sees NULL, and only a function
// that asks for `type` gets the pointer back. It must outlive the statement's run.
struct BoundPointer {
  const void* pointer;
  const char* type;
};

class Statement;

namespace detail {
// The write transactions of one database file in this process, served in the order they asked: a writer
// waits here for the one before it instead of polling the file's lock, where the engine's busy handler
// favours no one and a writer could lose every round until its time-out.
class WriterQueue {
 public:
  // Waits for the writers that came before while they take their turns; false when `limit` passed without
  // one (the caller then competes for the file's lock as it would without the queue). A thread that holds the queue
  // already (a write on another connection to the same file) is not made to wait for itself: also false.
  bool enter(std::chrono::milliseconds limit);
  void leave();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ = 0;
  std::uint64_t served_ = 0;  // turns taken so far: the queue moving
  bool held_ = false;
  std::thread::id holder_;
};
}  // namespace detail

// One row of a running statement; valid until the statement steps again. Readers take the column by name
// and fail with the column-decode error when it is missing or its stored type does not fit.
class Row {
 public:
  explicit Row(Statement& statement) : statement_(statement) {}

  bool has_column(std::string_view name) const;
  Result<std::string> text(std::string_view name) const;
  Result<std::optional<std::string>> opt_text(std::string_view name) const;
  Result<std::int64_t> int64(std::string_view name) const;
  Result<std::optional<std::int64_t>> opt_int64(std::string_view name) const;
  Result<double> real(std::string_view name) const;
  Result<std::optional<double>> opt_real(std::string_view name) const;
  Result<bool> boolean(std::string_view name) const;
  Result<std::vector<std::uint8_t>> blob(std::string_view name) const;

  // By position, for statements whose columns have no useful names (aggregates, snippet()).
  int column_count() const;
  int type_at(int index) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  std::optional<std::string> text_at(int index) const;
  std::int64_t int64_at(int index) const;
  double real_at(int index) const;
  std::string_view name_at(int index) const;
  int index_of(std::string_view name) const;  // -1 when absent

 private:
  Statement& statement_;
};

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding: positions start at 1.
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, Null);
  Statement& bind(int index, BoundPointer value);
  Statement& bind_blob(int index, const std::vector<std::uint8_t>& value);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, null);
  }
  // Binds the arguments to positions 1..n.
  template <class... A>
  Statement& bind_all(const A&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // true: a row is ready (read it with row()); false: the statement has finished.
  Result<bool> step();
  Row row() { return Row(*this); }
  Result<void> reset();

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // A bind failure (out-of-range index, out of memory) is reported by the next step().
  void note_bind(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = 0;
};

struct OpenOptions {
  bool create = false;  // open with SQLITE_OPEN_CREATE
  bool read_only = false;
  bool foreign_keys = true;    // PRAGMA foreign_keys = ON right after opening
  int busy_timeout_ms = 5000;  // how long a statement waits on a file locked by another connection
  // false: closing the last connection leaves the write-ahead log as it is instead of merging it, so that a
  // damaged log is never copied into the main file by a connection that has just failed on it.
  bool checkpoint_on_close = true;
};

class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements separated by semicolons (no parameters).
  Result<void> execute_batch(std::string_view sql);
  // Prepares, binds and runs a statement to the end; answers the number of rows it changed.
  template <class... A>
  Result<std::uint64_t> execute(std::string_view sql, const A&... args) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    statement->bind_all(args...);
    return run_to_end(*statement);
  }
  Result<std::uint64_t> run_to_end(Statement& statement);

  // Reads every row with `map(Row&) -> Result<T>`.
  template <class T, class Map, class... A>
  Result<std::vector<T>> fetch_all(std::string_view sql, Map&& map, const A&... args) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    statement->bind_all(args...);
    std::vector<T> rows;
    for (;;) {
      auto more = statement->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return rows;
      Row row = statement->row();
      auto value = map(row);
      if (!value) return std::unexpected(value.error());
      rows.push_back(std::move(*value));
    }
  }
  // The first row, or none.
  template <class T, class Map, class... A>
  Result<std::optional<T>> fetch_optional(std::string_view sql, Map&& map, const A&... args) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    statement->bind_all(args...);
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<T>{};
    Row row = statement->row();
    auto value = map(row);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }
  // The first row; none is the row-not-found failure.
  template <class T, class Map, class... A>
  Result<T> fetch_one(std::string_view sql, Map&& map, const A&... args) {
    auto row = fetch_optional<T>(sql, std::forward<Map>(map), args...);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(Error::row_not_found());
    return std::move(**row);
  }

  std::uint64_t changes() const;
  bool in_transaction() const;  // false in autocommit mode
  // The engine's failure for the last call on this connection.
  Error last_error() const;
  Error error_for(int rc) const;

  sqlite3* handle() const { return db_; }
  // The queue of this file's writers in this process (none for a database without a file).
  const std::shared_ptr<detail::WriterQueue>& writers() const { return writers_; }
  // Keeps `context` until the connection is closed: what a hook set on the handle calls back with.
  void keep_until_closed(std::shared_ptr<void> context) { kept_.push_back(std::move(context)); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::WriterQueue> writers_;
  std::vector<std::shared_ptr<void>> kept_;  // after the handle, so destroyed after it is closed
};

// BEGIN on construction (IMMEDIATE for writes, so that a writer takes the lock up front instead of failing
// on a read-to-write upgrade); ROLLBACK on destruction unless commit() succeeded. A write first takes its
// turn in the file's writer queue and keeps it until it ends.
class Transaction {
 public:
  enum class Mode { read, write };
  static Result<Transaction> begin(Connection& connection, Mode mode = Mode::write);
  // How long a writer waits while no writer before it takes a turn, before it competes for the file all the same.
  static constexpr std::chrono::milliseconds kWriterQueueLimit{60'000};

  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  void leave_queue();
  Connection* connection_;
  bool open_ = true;
  std::shared_ptr<detail::WriterQueue> turn_;  // set while this write holds its file's queue
};

}  // namespace database
