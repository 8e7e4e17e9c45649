#pragma once

namespace app {
class AppHandle;
}

namespace database {

// The database part of the exit clean-up: with AppState registered, checkpoint the write-ahead log with
// truncation and close the pool (waiting at most 10 s for connections in use, then going on); without it,
// a warning line. Never fails. Blocks; call it from the exit path before the runtime stops.
void cleanup_on_exit(app::AppHandle& app);

}  // namespace database
