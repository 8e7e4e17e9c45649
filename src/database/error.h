#pragma once

#include <expected>
#include <string>

// Failures of the database layer. Inside the layer they stay typed; at the command boundary each becomes
// exactly one text (`Error::text()`), which the interface shows and other failure texts embed.
namespace database {

enum class ErrorKind {
  protocol,        // a refusal made by a repository ("meeting_id cannot be empty")
  database,        // the engine reported an error; `code` is its extended result code
  row_not_found,   // a required row is missing
  column_decode,   // a stored value does not fit the column's type
  io,              // a file-system step (creating a folder, copying a file)
  migrate,         // the migration runner; `message` is its whole text
  pool_timed_out,  // no connection became free in time
  pool_closed,     // the pool has been closed
  configuration,   // the application data directory cannot be named
};

struct Error {
  ErrorKind kind = ErrorKind::database;
  std::string message;  // detail; empty for the kinds whose text is fixed
  int code = 0;         // engine's extended result code (ErrorKind::database)

  // The one display text:
  //   protocol       "encountered unexpected or invalid data: " + message
  //   database       "error returned from database: (code: N) " + message
  //   row_not_found  "no rows returned by a query that expected to return at least one row"
  //   column_decode  "error occurred while decoding column \"name\": " + detail (message holds all of it)
  //   io             "error communicating with database: " + message
  //   migrate        message
  //   pool_timed_out "pool timed out while waiting for an open connection"
  //   pool_closed    "attempted to acquire a connection on a closed pool"
  //   configuration  message ("failed to get app data dir")
  std::string text() const;

  static Error protocol(std::string message);
  static Error engine(int code, std::string message);
  static Error row_not_found();
  static Error column_decode(std::string_view column, std::string_view detail);
  static Error io(std::string message);
  static Error migrate(std::string text);
  static Error pool_timed_out();
  static Error pool_closed();
  static Error configuration(std::string message);
};

template <class T>
using Result = std::expected<T, Error>;

// The display text, for command bodies: `return std::unexpected(database::describe(r.error()));`
inline std::string describe(const Error& error) { return error.text(); }

}  // namespace database
