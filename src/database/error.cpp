/*
 * Builds the layer's typed failures and renders each as one text. A failure carries either a bare
 * detail, which is given its prefix only on rendering, or its complete text, so code that embeds
 * the rendered text must not add the prefix again.
 */
#include "database/error.h"

#include <fmt/format.h>

namespace database {

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::protocol:
      return "encountered unexpected or invalid data: " + message;
    case ErrorKind::database:
      // The code goes in front of the engine's own words: code 5 with "database is locked" reads
      // "error returned from database: (code: 5) database is locked".
      return fmt::format("error returned from database: (code: {}) {}", code, message);
    case ErrorKind::row_not_found:
      return "no rows returned by a query that expected to return at least one row";
    case ErrorKind::io:
      return "error communicating with database: " + message;
    case ErrorKind::pool_timed_out:
      return "pool timed out while waiting for an open connection";
    case ErrorKind::pool_closed:
      return "attempted to acquire a connection on a closed pool";
    case ErrorKind::column_decode:
    case ErrorKind::migrate:
    case ErrorKind::configuration:
      return message;
  }
  // Reached only with a value outside the enumerators; the switch has no default, so compilers
  // that check enum switches can report a new kind left out.
  return message;
}

Error Error::protocol(std::string message) { return {ErrorKind::protocol, std::move(message), 0}; }
Error Error::engine(int code, std::string message) { return {ErrorKind::database, std::move(message), code}; }
Error Error::row_not_found() { return {ErrorKind::row_not_found, {}, 0}; }
// The column has no field of its own in Error, so the whole sentence is formatted here and text()
// hands it back unchanged.
Error Error::column_decode(std::string_view column, std::string_view detail) {
  return {ErrorKind::column_decode, fmt::format("error occurred while decoding column \"{}\": {}", column, detail), 0};
}
Error Error::io(std::string message) { return {ErrorKind::io, std::move(message), 0}; }
Error Error::migrate(std::string text) { return {ErrorKind::migrate, std::move(text), 0}; }
Error Error::pool_timed_out() { return {ErrorKind::pool_timed_out, {}, 0}; }
Error Error::pool_closed() { return {ErrorKind::pool_closed, {}, 0}; }
Error Error::configuration(std::string message) { return {ErrorKind::configuration, std::move(message), 0}; }

}  // namespace database
