/*
 * Gives the application its database: opens the file in the data directory, first filling it from
 * a legacy copy or creating it empty, and runs the migrations before handing out a manager. Both
 * ways in, normal start and import of a legacy file, end in new_from_data_dir, which calls open
 * and, when the failure text speaks of corruption, moves the log files aside and tries once more.
 * The resulting manager is kept in the application's state, from which other code takes the shared
 * pool. At shutdown, cleanup folds the log into the database file and then closes the pool.
 */
#include "database/manager.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/paths.h"
#include "database/legacy_copy.h"
#include "database/migrations.h"

namespace database {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "app_lib::database::manager";

// Path bytes as text; a byte sequence that is not UTF-8 becomes U+FFFD.
std::string lossy(const fs::path& path) {
  // Lets a path with odd bytes still be logged as valid text. For the bytes 41 C3 28, 41 is kept,
  // C3 announces two bytes but 28 is no continuation, so C3 alone is replaced and 28 is read
  // afresh as "(".
  const std::string& in = path.native();
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto lead = static_cast<unsigned char>(in[i]);
    // The lead byte's high bits give the sequence length: E2 shifted right by 4 is E, so three
    // bytes. A stray continuation byte such as 80 fits no case and gets 0, which marks it invalid.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // The length is checked against the end first, so a sequence cut off by the end of the name is
    // never read past it.
    bool valid = length > 0 && i + length <= in.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    if (valid) {
      out.append(in, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Creates the directory it is given, with its missing ancestors; callers pass the directory, not a
// file in it. An empty path, as a bare file name has for its parent, counts as success.
Result<void> create_parent_dirs(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || fs::exists(path, ec)) return {};
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  return {};
}

Result<void> create_empty_wal_database(const fs::path& path) {
  // Made private before the engine writes a byte; its log and shared memory take the file's mode.
  if (auto made = create_private_file(path, false); !made) return made;
  OpenOptions options;
  options.create = true;
  options.foreign_keys = false;
  auto connection = Connection::open(path, options);
  if (!connection) return std::unexpected(connection.error());
  // SQLite records this mode in the file itself, so connections opened later find it already set.
  return connection->execute_batch("PRAGMA journal_mode = WAL");
}

// A backup name that no earlier recovery has used: "<file>.corrupt-<UTC time>[-n]".
fs::path backup_name(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path candidate = file.string() + ".corrupt-" + stamp;
  std::error_code ec;
  // Two recoveries within one second would share a stamp; the second gets "-1", the next "-2", so
  // a rename never replaces an earlier backup.
  for (int n = 1; fs::exists(candidate, ec); ++n) candidate = fmt::format("{}.corrupt-{}-{}", file.string(), stamp, n);
  return candidate;
}

// The log may hold committed transactions: it is moved aside, never deleted, so that nothing is lost for
// good when the damage lay elsewhere.
void move_aside(const fs::path& file, std::string_view what) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link whose target is gone is moved too.
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  const fs::path backup = backup_name(file);
  fs::rename(file, backup, ec);
  if (ec) {
    core::log::warn(kTarget, "Failed to move {} file aside: {}", what, ec.message());
    return;
  }
  core::log::info(kTarget, "Moved {} file \"{}\" aside to \"{}\"", what, lossy(file), lossy(backup));
}

}  // namespace

// Decides by the error text, case-sensitively. SQLite's "database disk image is malformed"
// matches; "file is not a database" does not, and then no file is moved.
bool needs_wal_recovery(std::string_view failure_text) {
  return failure_text.find("malformed") != std::string_view::npos ||
         failure_text.find("corrupt") != std::string_view::npos;
}

Result<DatabaseManager> DatabaseManager::open(const fs::path& database_path, const fs::path& legacy_path,
                                              PoolOptions options, LegacyCopy legacy,
                                              const MigrationObserver& observe) {
  if (auto done = create_parent_dirs(database_path.parent_path()); !done) return std::unexpected(done.error());

  std::error_code ec;
  // An existing database wins: the legacy file is then not looked at, so a copy happens only while
  // there is no database yet.
  if (!fs::exists(database_path, ec)) {
    if (fs::exists(legacy_path, ec)) {
      core::log::info(kTarget, "Copying database from {} to {}", lossy(legacy_path), lossy(database_path));
      auto done = copy_database_file(legacy_path, database_path);
      // Returning here leaves no database file behind, so a later attempt can still copy a legacy
      // file.
      if (!done && legacy == LegacyCopy::required) return std::unexpected(done.error());
      if (!done) {
        // A damaged legacy file must not keep the user from ever finishing the first run; it stays as it is.
        core::log::warn(kTarget, "Legacy database {} was not used ({}); creating a fresh database at {}",
                        lossy(legacy_path), done.error().text(), lossy(database_path));
        if (auto created = create_empty_wal_database(database_path); !created) return std::unexpected(created.error());
      }
    } else {
      core::log::info(kTarget, "Creating database at {}", lossy(database_path));
      if (auto done = create_empty_wal_database(database_path); !done) return std::unexpected(done.error());
    }
  }

  // A file made by an earlier version may be readable by everyone; the meetings in it are the user's alone.
  make_private(database_path);
  auto pool = Pool::open(database_path, options);
  if (!pool) return std::unexpected(pool.error());
  {
    // The connection lives only in this block, so it is given back before the pool moves into the
    // manager. A failed migration fails the whole open.
    auto connection = (*pool)->acquire();
    if (!connection) return std::unexpected(connection.error());
    if (auto done = run_migrations(**connection, observe); !done) return std::unexpected(done.error());
  }
  return DatabaseManager(std::move(*pool));
}

Result<DatabaseManager> DatabaseManager::new_from_app_handle(app::AppHandle&, const MigrationObserver& observe) {
  return new_from_data_dir(core::paths::app_data_dir(), {}, LegacyCopy::or_fresh, observe);
}

Result<DatabaseManager> DatabaseManager::new_from_data_dir(const fs::path& data_dir, PoolOptions options,
                                                           LegacyCopy legacy, const MigrationObserver& observe) {
  // With an empty directory the names below would resolve against the working directory.
  if (data_dir.empty()) return std::unexpected(Error::configuration("failed to get app data dir"));
  if (auto done = create_parent_dirs(data_dir); !done) return std::unexpected(done.error());

  const fs::path database_path = data_dir / kDatabaseFileName;
  const fs::path legacy_path = data_dir / kLegacyFileName;
  const fs::path wal_path = database_path.string() + "-wal";
  const fs::path shm_path = database_path.string() + "-shm";
  core::log::info(kTarget, "Database path: {}", lossy(database_path));
  core::log::info(kTarget, "Legacy backend DB path: {}", lossy(legacy_path));

  auto manager = open(database_path, legacy_path, options, legacy, observe);
  if (manager) {
    core::log::info(kTarget, "Database opened successfully");
    return manager;
  }
  const std::string text = manager.error().text();
  if (!needs_wal_recovery(text)) {
    core::log::error(kTarget, "Database connection failed: {}", text);
    return manager;
  }

  core::log::warn(kTarget, "Database appears corrupted, likely due to orphaned WAL file. Attempting recovery...");
  core::log::warn(kTarget, "Error details: {}", text);
  // Log and shared memory go together, since the latter is an index of the former and SQLite
  // rebuilds it. The database file stays in place. A failed move is only logged, and the retry
  // runs regardless.
  move_aside(wal_path, "WAL");
  move_aside(shm_path, "SHM");
  core::log::info(kTarget, "Retrying database connection after WAL cleanup...");
  auto retried = open(database_path, legacy_path, options, legacy, observe);
  if (retried) {
    core::log::info(kTarget, "Database opened successfully after WAL recovery");
  } else {
    core::log::error(kTarget, "Database connection failed even after WAL cleanup: {}", retried.error().text());
  }
  // If the retry fails too, the caller gets its error, not the first one.
  return retried;
}

Result<DatabaseManager> DatabaseManager::import_legacy_database(app::AppHandle&, const fs::path& legacy_file,
                                                                const MigrationObserver& observe) {
  return import_legacy_into(core::paths::app_data_dir(), legacy_file, {}, observe);
}

Result<DatabaseManager> DatabaseManager::import_legacy_into(const fs::path& data_dir, const fs::path& legacy_file,
                                                            PoolOptions options, const MigrationObserver& observe) {
  if (data_dir.empty()) return std::unexpected(Error::configuration("failed to get app data dir"));
  if (auto done = create_parent_dirs(data_dir); !done) return std::unexpected(done.error());
  const fs::path target = data_dir / kLegacyFileName;
  core::log::info(kTarget, "Copying legacy database from {} to {}", lossy(legacy_file), lossy(target));
  std::error_code ec;
  // Copying a file onto itself would empty it.
  if (!fs::equivalent(legacy_file, target, ec)) {
    if (auto done = copy_database_file(legacy_file, target); !done) return std::unexpected(done.error());
  }
  // An import must not end in a silently empty database, hence required where the normal start
  // takes or_fresh.
  return new_from_data_dir(data_dir, options, LegacyCopy::required, observe);
}

void DatabaseManager::cleanup(std::optional<std::chrono::milliseconds> wait_limit) {
  core::log::info(kTarget, "Starting database cleanup...");
  {
    // Has to run before the pool closes, as it borrows a connection from it. Failure is harmless
    // to the data: what stays in the log is read at the next open.
    auto checkpoint = [&]() -> Result<void> {
      auto connection = pool_->acquire();
      if (!connection) return std::unexpected(connection.error());
      // TRUNCATE also cuts the log to zero bytes once its content is in the database file. The
      // first column of the answer is the busy flag.
      auto busy = (*connection)->fetch_one<std::int64_t>("PRAGMA wal_checkpoint(TRUNCATE)", [](Row& row) {
        return Result<std::int64_t>(row.int64_at(0));
      });
      if (!busy) return std::unexpected(busy.error());
      // The engine answers success with busy = 1 when a reader kept it from finishing.
      if (*busy != 0) return std::unexpected(Error::engine(5, "checkpoint could not complete: database is busy"));
      return {};
    };
    if (auto done = checkpoint()) {
      core::log::info(kTarget, "WAL checkpoint completed successfully");
    } else {
      core::log::warn(kTarget, "WAL checkpoint failed (non-fatal): {}", done.error().text());
    }
  }
  if (!pool_->close(wait_limit)) {
    core::log::warn(kTarget, "Database connections still in use after {} ms; they close when they are given back",
                    wait_limit ? wait_limit->count() : 0);
  }
  core::log::info(kTarget, "Database connection pool closed");
}

bool register_app_state(app::AppHandle& app, DatabaseManager manager) {
  return app.states().manage<AppState>(std::make_shared<AppState>(AppState{std::move(manager)}), kAppStateName);
}

std::shared_ptr<AppState> app_state(app::AppHandle& app) { return app.states().get<AppState>(); }

// Throws when no state is registered, so callers need not test for null on that account; app_state
// returns the pointer as it finds it.
std::shared_ptr<Pool> registered_pool(app::AppHandle& app) {
  auto state = app_state(app);
  if (!state) throw std::logic_error("AppState is not registered");
  return state->db_manager.shared_pool();
}

}  // namespace database
