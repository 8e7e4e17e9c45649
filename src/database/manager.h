#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "database/error.h"
#include "database/migrations.h"
#include "database/pool.h"

namespace app {
class AppHandle;
}

namespace database {

inline constexpr const char* kDatabaseFileName = "velmorin.sqlite";
inline constexpr const char* kLegacyFileName = "velmorin.db";

// What a legacy file that cannot be copied (not a database, unreadable) means for the open.
enum class LegacyCopy {
  required,  // the open fails with the copy's failure (an import)
  or_fresh,  // an empty database is made instead, the legacy file left as it is (a fresh start)
};

// Owns the connection pool of "velmorin.sqlite" for the life of the process.
class DatabaseManager {
 public:
  // Opens `database_path`; when no file is there, starts it as a copy of `legacy_path` (if that exists) or as
  // an empty file in write-ahead-log mode; then migrates it, telling `observe` how far that is. No recovery here.
  static Result<DatabaseManager> open(const std::filesystem::path& database_path,
                                      const std::filesystem::path& legacy_path, PoolOptions options = {},
                                      LegacyCopy legacy = LegacyCopy::required, const MigrationObserver& observe = {});

  // "velmorin.sqlite" in the application data directory, with one recovery from a damaged write-ahead log;
  // a legacy file that cannot be copied leaves a fresh database (the first run's "start fresh").
  static Result<DatabaseManager> new_from_app_handle(app::AppHandle& app, const MigrationObserver& observe = {});
  // The same on an explicit data directory (what new_from_app_handle resolves to).
  static Result<DatabaseManager> new_from_data_dir(const std::filesystem::path& data_dir, PoolOptions options = {},
                                                   LegacyCopy legacy = LegacyCopy::required,
                                                   const MigrationObserver& observe = {});

  // Copies `legacy_file` to "velmorin.db" in the data directory (never onto itself), then new_from_app_handle.
  static Result<DatabaseManager> import_legacy_database(app::AppHandle& app, const std::filesystem::path& legacy_file,
                                                        const MigrationObserver& observe = {});
  static Result<DatabaseManager> import_legacy_into(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& legacy_file, PoolOptions options = {},
                                                    const MigrationObserver& observe = {});

  DatabaseManager(DatabaseManager&&) noexcept = default;
  DatabaseManager& operator=(DatabaseManager&&) noexcept = default;
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;
  ~DatabaseManager() = default;

  // What every repository runs its statements on.
  Pool& pool() const { return *pool_; }
  const std::shared_ptr<Pool>& shared_pool() const { return pool_; }

  // The last operation: checkpoint with truncation (a failure is only a warning), then close the pool,
  // waiting for borrowed connections (at most `wait_limit` when given). Never fails; everything is logged.
  void cleanup(std::optional<std::chrono::milliseconds> wait_limit = std::nullopt);

 private:
  explicit DatabaseManager(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

// The record through which commands reach the database. Registered in the state registry under the name
// "AppState" (the dispatcher checks `has_named("AppState")`) once the database is open; never empty.
struct AppState {
  DatabaseManager db_manager;
};

inline constexpr const char* kAppStateName = "AppState";

// Registers `manager` as AppState; when one is already registered it stays and `manager` is dropped
// (closing its pool). Answers whether this call registered it.
bool register_app_state(app::AppHandle& app, DatabaseManager manager);

// The registered database, or null before the database has been opened.
std::shared_ptr<AppState> app_state(app::AppHandle& app);
// The registered database's pool, for command bodies the dispatcher runs only once AppState is registered; it is
// never removed again, so a missing state there is a wiring fault (std::logic_error).
std::shared_ptr<Pool> registered_pool(app::AppHandle& app);

// True when a failure text means a damaged database that a stale write-ahead log may explain.
bool needs_wal_recovery(std::string_view failure_text);

}  // namespace database
