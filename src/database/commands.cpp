/*
 * Answers the window's commands for finding, creating and importing the database, and binds each
 * to the name it is called by. The two set-up commands pass through one shared gate, which runs
 * their bodies one after another and hands a repeated call the running one's result. A set-up that
 * succeeds first registers the opened manager with the app, if none is there yet, and then emits
 * the initialized event. The other commands only look at paths, open the data folder or show a
 * file dialog. In the lookups a null answer means nothing was found or chosen, while an error
 * means the command itself could not do its work.
 */
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "core/paths.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "database/setup.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/shell.h"

namespace database::commands {
namespace {

namespace fs = std::filesystem;
using app::CommandContext;
using app::CommandResult;
using core::Json;
using repositories::SettingsRepository;
constexpr const char* kTarget = "app_lib::database::commands";
constexpr const char* kInitializedEvent = "database-initialized";

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Has three outcomes: the stored start-up error, true when the data directory holds no database
// file, and false when it does. The failure is looked up first, since the file test alone would
// answer a plain false for a file that could not be opened.
CommandResult check_first_launch(CommandContext& ctx) {
  // A database that exists but could not be opened is neither a first launch nor a working start.
  if (auto failed = ctx.app.states().get<setup::StartupFailure>()) return std::unexpected(failed->text);
  const fs::path data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected("failed to get app data dir");
  return !setup::database_file_exists(data_dir);
}

CommandResult get_database_directory(CommandContext&) {
  const fs::path data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected("Failed to get app data dir: no data directory");
  return data_dir.string();
}

CommandResult open_database_folder(CommandContext& ctx) {
  const fs::path data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected("Failed to get app data dir: no data directory");
  std::error_code ec;
  // create_directories also returns false when the directory is already there, for example because
  // it appeared after the exists test. So ec, which that call sets anew, decides whether this is a
  // failure.
  if (!fs::exists(data_dir, ec) && !fs::create_directories(data_dir, ec) && ec)
    return std::unexpected("Failed to create directory: " + ec.message());
  if (auto opened = ctx.app.states().get<platform::launcher::Launcher>()->open_path(data_dir); !opened)
    return std::unexpected("Failed to open folder: " + opened.error());
  core::log::info(kTarget, "Opened database folder: {}", data_dir.string());
  return nullptr;
}

// First-run set-up, one at a time. A call that comes while the same set-up runs or waits (a double click, an
// effect run twice) answers what that one answers, so the file is opened and migrated by one manager only; a
// different set-up (a fresh start beside an import, or an import of another file) waits its turn and gives
// its own answer.
class SetupGate {
 public:
  // The first caller of a key runs the body on its own thread, and later callers of that key block
  // until it is done. The body has finished when the first call returns, so it may refer to the
  // caller's locals.
  CommandResult run(const std::string& key, const std::function<CommandResult()>& body) {
    std::unique_lock lock(mutex_);
    if (auto same = pending_.find(key); same != pending_.end()) {
      // The future is copied because finish() erases the map entry. The lock must go before get(),
      // or finish() could not take mutex_ to deliver the result and both calls would wait forever.
      auto pending = same->second;
      lock.unlock();
      core::log::info(kTarget, "Database set-up already running; answering with its result");
      return pending.get();
    }
    std::promise<CommandResult> done;
    // Entered before waiting for turn_, so a repeat also joins a set-up that is still queued
    // behind a different one.
    pending_.emplace(key, done.get_future().share());
    lock.unlock();
    // Stands as the answer for waiting callers if the body throws; otherwise the body's result
    // replaces it.
    CommandResult result = std::unexpected(std::string("Failed to initialize database: set-up did not finish"));
    try {
      // Taken with mutex_ already released: a long migration then holds up other set-ups but not
      // the lookup of keys.
      std::lock_guard turn(turn_);
      result = body();
    } catch (...) {
      // Waiters are answered before the exception goes on to the first caller. Without this the
      // key would stay in the map and each later call would get the broken promise.
      finish(key, done, result);
      throw;
    }
    finish(key, done, result);
    return result;
  }

 private:
  void finish(const std::string& key, std::promise<CommandResult>& done, const CommandResult& result) {
    std::lock_guard lock(mutex_);
    // Delivering and erasing under one lock means a new call either finds a future it can wait on
    // or no entry at all. Results are not kept, so a call after a failed set-up runs the body
    // again. Waiters that copied the future can still read it after the entry is gone.
    done.set_value(result);
    pending_.erase(key);
  }
  // Guards pending_ and is held only for short steps, never while a body runs.
  std::mutex mutex_;
  std::map<std::string, std::shared_future<CommandResult>> pending_;
  std::mutex turn_;  // held by the one set-up that runs
};

// One gate for both set-up commands; separate gates would let a fresh start and an import run side
// by side.
SetupGate& setup_gate() {
  static SetupGate gate;
  return gate;
}

CommandResult initialize_fresh(CommandContext& ctx) {
  core::log::info(kTarget, "Initializing fresh database");
  std::shared_ptr<Pool> pool;
  if (auto registered = app_state(ctx.app)) {
    // Open already: a second manager would only migrate the same file again beside the first.
    pool = registered->db_manager.shared_pool();
  } else {
    auto manager = DatabaseManager::new_from_app_handle(ctx.app);
    if (!manager) {
      core::log::error(kTarget, "Failed to initialize fresh database: {}", manager.error().text());
      return std::unexpected("Failed to initialize database: " + manager.error().text());
    }
    // The defaults go through the manager just opened, also when an earlier registration keeps its own.
    pool = manager->shared_pool();
    register_app_state(ctx.app, std::move(*manager));
  }
  // A default that cannot be saved is only logged. The database is open by now, so the set-up
  // still counts as successful and the event is sent.
  if (auto saved = SettingsRepository::save_model_config(*pool, "builtin-ai", "gemma4:e4b", "large-v3", std::nullopt);
      !saved)
    core::log::error(kTarget, "Failed to set default summary model config: {}", saved.error().text());
  if (auto saved = SettingsRepository::save_transcript_config(*pool, "parakeet", "razed-azurar-pro-int8"); !saved)
    core::log::error(kTarget, "Failed to set default transcription model config: {}", saved.error().text());
  core::log::info(kTarget, "Fresh database initialized successfully with default models");
  ctx.app.emit(kInitializedEvent, nullptr);
  return nullptr;
}

CommandResult initialize_fresh_database(CommandContext& ctx) {
  return setup_gate().run("fresh", [&ctx] { return initialize_fresh(ctx); });
}

// Runs inside the gate. On failure nothing is registered and no event is sent, so a later call can
// try again.
CommandResult import_and_initialize(CommandContext& ctx) {
  const std::string& legacy = ctx.args.text("legacyDbPath");
  core::log::info(kTarget, "Starting import of legacy database from: {}", legacy);
  // An older file may need every index built: the window says how far that is, as at a start.
  std::optional<setup::StartupProgress> progress(std::in_place, ctx.app);
  auto manager = DatabaseManager::import_legacy_database(ctx.app, legacy, progress->observer());
  // Ends the progress report before the result is looked at, so it is over on failure as well as
  // before the initialized event.
  progress.reset();
  if (!manager) {
    core::log::error(kTarget, "Failed to import legacy database: {}", manager.error().text());
    return std::unexpected("Failed to import database: " + manager.error().text());
  }
  register_app_state(ctx.app, std::move(*manager));
  core::log::info(kTarget, "Legacy database imported and initialized successfully");
  ctx.app.emit(kInitializedEvent, nullptr);
  return nullptr;
}

CommandResult import_and_initialize_database(CommandContext& ctx) {
  // The path is part of the key: a second import of "/a/x.db" joins the first, while "/b/x.db" or
  // a fresh start has another key and waits its turn.
  return setup_gate().run("import:" + ctx.args.text("legacyDbPath"), [&ctx] { return import_and_initialize(ctx); });
}

// Gives an object with the size only for a regular file that has content. A missing, unreadable or
// empty file answers null, so the caller need not tell these apart.
CommandResult check_homebrew_database(CommandContext& ctx) {
  const fs::path path = ctx.args.text("path");
  core::log::info(kTarget, "Checking for Homebrew database at: {}", path.string());
  if (!regular_file(path)) {
    core::log::info(kTarget, "No database found at Homebrew location");
    return nullptr;
  }
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    core::log::error(kTarget, "Failed to read database metadata: {}", ec.message());
    return nullptr;
  }
  core::log::info(kTarget, "Found Homebrew database: {} ({} bytes)", path.string(), size);
  if (size == 0) {
    core::log::info(kTarget, "Database file exists but is empty");
    return nullptr;
  }
  return Json{{"exists", true}, {"size", static_cast<std::uint64_t>(size)}};
}

// Looks only at the fixed file name directly in the data directory and answers its path without
// opening it.
CommandResult check_default_legacy_database(CommandContext&) {
  const fs::path data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected("Failed to get app data dir: no data directory");
  const fs::path legacy = data_dir / kLegacyFileName;
  core::log::info(kTarget, "Checking for default legacy database at: \"{}\"", legacy.string());
  if (regular_file(legacy)) {
    core::log::info(kTarget, "Found default legacy database: {}", legacy.string());
    return legacy.string();
  }
  core::log::info(kTarget, "No default legacy database found");
  return nullptr;
}

// A regular "velmorin.db" in the chosen file or folder (the folder's own before "backend/"), else none.
std::optional<fs::path> detect_legacy_database(const fs::path& selected) {
  std::error_code ec;
  // The extension test is exact: "x.DB" is not taken.
  if (fs::is_regular_file(selected, ec) && selected.extension() == ".db") {
    // A file chosen directly may have any name, so "old.db" is accepted; the fixed legacy name
    // counts only when searching a folder. The contents are not checked here.
    core::log::info(kTarget, "Direct .db file selected: {}", selected.string());
    return selected;
  }
  // A file with another extension ends here too, as does a path that does not exist.
  if (!fs::is_directory(selected, ec)) return std::nullopt;
  if (const fs::path direct = selected / kLegacyFileName; regular_file(direct)) {
    core::log::info(kTarget, "Found database in selected directory: {}", direct.string());
    return direct;
  }
  if (const fs::path backend = selected / "backend" / kLegacyFileName; regular_file(backend)) {
    core::log::info(kTarget, "Found database in backend subdirectory: {}", backend.string());
    return backend;
  }
  return std::nullopt;
}

CommandResult detect_legacy_database_command(CommandContext& ctx) {
  const std::string& selected = ctx.args.text("selectedPath");
  core::log::info(kTarget, "Detecting legacy database from path: {}", selected);
  if (auto found = detect_legacy_database(selected)) return found->string();
  core::log::info(kTarget, "No legacy database found at path: {}", selected);
  return nullptr;
}

// Blocks until the dialog closes. A cancelled dialog is a normal null answer, not an error. The
// path comes back as chosen, without a check that it holds a database.
CommandResult select_legacy_database_path(CommandContext& ctx) {
  core::log::info(kTarget, "Opening dialog to select legacy database location");
  platform::shell::FileDialogOptions options;
  options.kind = platform::shell::FileDialogOptions::Kind::open_file;
  options.filters = {{"Database Files", {"db"}}};
  auto chosen = platform::shell::file_dialog_blocking(ctx.app.shell(), options);
  if (!chosen || chosen->empty()) {
    core::log::info(kTarget, "User cancelled file selection");
    return nullptr;
  }
  core::log::info(kTarget, "User selected path: {}", chosen->front());
  return chosen->front();
}

}  // namespace

void register_database_commands(app::CommandRegistry& registry) {
  registry.bind("check_first_launch", check_first_launch);
  registry.bind("get_database_directory", get_database_directory);
  registry.bind("open_database_folder", open_database_folder);
  registry.bind("initialize_fresh_database", initialize_fresh_database);
  registry.bind("import_and_initialize_database", import_and_initialize_database);
  registry.bind("check_homebrew_database", check_homebrew_database);
  registry.bind("check_default_legacy_database", check_default_legacy_database);
  // Binds the wrapper that reads the argument and turns "none" into null, not the helper of the
  // same name as the command.
  registry.bind("detect_legacy_database", detect_legacy_database_command);
  registry.bind("select_legacy_database_path", select_legacy_database_path);
}

}  // namespace database::commands
