/*
 * Keeps one diarization engine for the process and brings back its saved state at start-up. The
 * models folder has to be set before diarization_init, which builds the engine beneath it; callers
 * then take a shared pointer from current_engine, so an engine in use outlives a reset.
 * startup_task goes on to restore_settings, which reads the switch and the selected model from the
 * key-value store and then starts the move to the default model on a blocking task. The engine and
 * the migration future have a mutex each, while the switch is an atomic.
 */
#include "diarization_engine/shared_engine.h"

#include <future>
#include <mutex>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/models_folder.h"
#include "core/runtime.h"
#include "platform/kv_store/kv_store.h"

namespace diarization_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::diarization_engine::commands";
constexpr const char* kEnabledKey = "diarization_enabled";
constexpr const char* kSelectedKey = "diarization_selected_model";
constexpr const char* kMigratedKey = "diarization_default_migrated_to";

core::ModelsFolder models_folder;

std::mutex engine_mutex;
std::shared_ptr<DiarizationEngine> engine;

std::atomic<bool> enabled{false};

std::mutex migration_mutex;
// Default-constructed, the future has no state, which wait_for_default_migration tests with
// valid().
std::shared_future<void> migration;

// Writes the marker and nothing more; loading and selecting the model is the caller's work.
void migrate_to_default_model(platform::kv_store::Store& store) {
  store.set(kMigratedKey, kDefaultModelId);
  if (auto saved = store.save(); !saved)
    core::log::warn(kTarget, "Failed to record diarization default migration: {}", saved.error());
}

// Returns without writing the marker when the store, the switch, the engine, the download or the
// load stands in the way, so the next launch tries again.
void run_default_migration(app::AppHandle& app) {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return;
  // The marker holds the model id rather than a flag, so a changed kDefaultModelId no longer
  // matches and the move runs once more.
  if (auto marker = (*store)->get(kMigratedKey); marker && marker->is_string() && *marker == kDefaultModelId) return;
  if (get_selected_model() == kDefaultModelId) {
    migrate_to_default_model(**store);
    return;
  }
  if (!diarization_enabled()) return;
  auto current = current_engine();
  if (!current) return;
  auto status = current->model_manager().status_of(kDefaultModelId);
  // A failed status query counts as not installed and leads to a download as well.
  if (!status || !status->is_available()) {
    core::log::info(kTarget, "Downloading '{}' to replace the previous diarization default", kDefaultModelId);
    if (auto downloaded = download_model_with_events(app, kDefaultModelId); !downloaded) {
      core::log::warn(kTarget, "Diarization default migration download failed, will retry next launch: {}",
                      downloaded.error());
      return;
    }
  }
  // The model has to load before the selection is saved; on failure the earlier choice stays in
  // the store.
  if (auto loaded = current->load(kDefaultModelId); !loaded) {
    core::log::warn(kTarget, "Failed to load '{}' after migration download: {}", kDefaultModelId, loaded.error());
    return;
  }
  // Selection first, marker second: if the process ends between the two, the next launch finds the
  // default selected and just adds the marker.
  save_selected_model(kDefaultModelId);
  migrate_to_default_model(**store);
  app.emit("diarization-model-loading-completed", core::Json{{"modelId", kDefaultModelId}});
  core::log::info(kTarget, "Switched diarization to the new default '{}'", kDefaultModelId);
}

}  // namespace

void set_models_directory_to(const std::filesystem::path& base) {
  models_folder.set(base, kTarget, "Diarization base models directory");
}

void set_models_directory(app::AppHandle&) {
  models_folder.set_in_app_data(kTarget, "Diarization base models directory");
}

std::optional<std::filesystem::path> get_models_directory() { return models_folder.get(); }

std::expected<void, std::string> diarization_init() {
  // The lock is held while the engine is built, so two simultaneous callers cannot create two. A
  // failure leaves the pointer null, and a later call may try again.
  std::lock_guard lock(engine_mutex);
  if (engine) return {};
  auto base = get_models_directory();
  if (!base) return std::unexpected(std::string("Models directory not initialized"));
  auto made = DiarizationEngine::create(*base / "diarization");
  if (!made) return std::unexpected("Failed to initialize diarization engine: " + made.error());
  engine = std::move(*made);
  return {};
}

std::shared_ptr<DiarizationEngine> current_engine() {
  std::lock_guard lock(engine_mutex);
  return engine;
}

bool diarization_enabled() { return enabled.load(); }
void set_diarization_enabled(bool value) { enabled.store(value); }

std::optional<std::string> get_selected_model() {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::nullopt;
  auto value = (*store)->get(kSelectedKey);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void save_selected_model(const std::string& model_id) {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) {
    core::log::warn(kTarget, "Failed to open store for diarization selection: {}", store.error());
    return;
  }
  (*store)->set(kSelectedKey, model_id);
  if (auto saved = (*store)->save(); !saved) {
    core::log::warn(kTarget, "Failed to persist diarization model selection: {}", saved.error());
    return;
  }
  core::log::info(kTarget, "Persisted diarization model selection: {}", model_id);
}

std::expected<void, std::string> download_model_with_events(app::AppHandle& app, const std::string& model_id) {
  auto current = current_engine();
  if (!current) return std::unexpected(std::string(kNoEngine));
  // Capturing app by reference is enough, because the download runs on this thread until it ends.
  auto progress = [&app](const DownloadProgress& report) {
    app.emit("diarization-model-download-progress", report.to_event());
  };
  auto outcome = current->model_manager().download(model_id, progress);
  if (outcome) {
    app.emit("diarization-model-download-complete", core::Json{{"modelId", model_id}});
  } else {
    app.emit("diarization-model-download-error", core::Json{{"error", outcome.error()}, {"modelId", model_id}});
  }
  return outcome;
}

void restore_settings(app::AppHandle& app) {
  if (auto store = platform::kv_store::open(kStoreFile)) {
    if (auto value = (*store)->get(kEnabledKey); value && value->is_boolean()) {
      set_diarization_enabled(value->get<bool>());
      core::log::info(kTarget, "Restored diarization enabled setting: {}", value->get<bool>());
    }
  }
  if (auto selected = get_selected_model()) {
    auto current = current_engine();
    if (!current) return;
    auto status = current->model_manager().status_of(*selected);
    // The saved selection is left in the store when its model is missing or fails to load.
    if (!status || !status->is_available()) {
      core::log::info(kTarget, "Persisted diarization model '{}' is no longer installed", *selected);
    } else if (auto loaded = current->load(*selected); !loaded) {
      core::log::warn(kTarget, "Failed to restore diarization model '{}': {}", *selected, loaded.error());
    } else {
      core::log::info(kTarget, "Restored diarization model '{}'", *selected);
    }
  }
  auto task = std::make_shared<std::promise<void>>();
  {
    // The future is published before the task is spawned, so a waiter arriving after
    // restore_settings finds it.
    std::lock_guard lock(migration_mutex);
    migration = task->get_future().share();
  }
  // The task holds app by reference, so app must outlive it; the shared pointer keeps the promise
  // alive after restore_settings returns.
  app.runtime().spawn_blocking([&app, task] {
    run_default_migration(app);
    task->set_value();
  });
}

void startup_task(app::AppHandle& app) {
  if (auto made = diarization_init(); !made) {
    core::log::error(kTarget, "Failed to initialize diarization engine on startup: {}", made.error());
    return;
  }
  restore_settings(app);
}

void wait_for_default_migration() {
  std::shared_future<void> running;
  {
    // Copy under the lock and wait outside it, so a long download does not block other users of
    // the mutex.
    std::lock_guard lock(migration_mutex);
    running = migration;
  }
  if (running.valid()) running.wait();
}

void reset_for_tests() {
  // Waiting comes first because a running migration still uses the engine and the switch cleared
  // below.
  wait_for_default_migration();
  {
    std::lock_guard lock(migration_mutex);
    migration = {};
  }
  {
    std::lock_guard lock(engine_mutex);
    engine.reset();
  }
  models_folder.assign(std::nullopt);
  set_diarization_enabled(false);
}

}  // namespace diarization_engine
