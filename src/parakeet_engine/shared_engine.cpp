/*
 * Keeps one shared engine behind a mutex and picks which installed model to load when
 * transcription is about to start. The models folder has to be set before parakeet_init, because
 * the engine takes its folder at construction. Every later step fetches the engine through
 * engine() and treats null as not initialized. The readiness checks go from the loaded model to
 * the installed ones, then load a choice. Two hooks, a config reader and a tray refresh, are
 * supplied from outside under a second mutex.
 */
#include "parakeet_engine/shared_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/models_folder.h"
#include "core/runtime.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::parakeet_engine::commands";

core::ModelsFolder models_folder;

std::mutex engine_mutex;
// Null until parakeet_init succeeds; read and written under engine_mutex.
std::shared_ptr<ParakeetEngine> engine_value;

// Guards both hooks below. Callers copy a hook under the lock and run it after release, so a slow
// hook blocks no setter and a hook may itself call a setter without deadlock.
std::mutex hooks_mutex;
TranscriptConfigReader config_reader;
std::function<void(app::AppHandle&)> tray_refresh;

}  // namespace

void set_models_directory_to(const std::filesystem::path& base) {
  models_folder.set(base, kTarget, "Parakeet models directory");
}

void set_models_directory(app::AppHandle&) { models_folder.set_in_app_data(kTarget, "Parakeet models directory"); }

std::optional<std::filesystem::path> get_models_directory() { return models_folder.get(); }

// The lock is held through construction, so two concurrent first calls cannot build two engines. A
// failure leaves the pointer null, and a later call tries again; once an engine exists, the call
// succeeds without looking at the folder.
std::expected<void, std::string> parakeet_init() {
  std::lock_guard lock(engine_mutex);
  if (engine_value) return {};
  auto made = ParakeetEngine::new_with_models_dir(get_models_directory());
  if (!made) return std::unexpected(fmt::format("Failed to initialize Parakeet engine: {}", made.error()));
  engine_value = std::make_shared<ParakeetEngine>(std::move(*made));
  return {};
}

// Returns a shared owner rather than a reference: the engine outlives a concurrent
// reset_for_tests, and long work such as loading runs without engine_mutex.
std::shared_ptr<ParakeetEngine> engine() {
  std::lock_guard lock(engine_mutex);
  return engine_value;
}

void startup_task() {
  if (auto made = parakeet_init(); !made) {
    core::log::error(kTarget, "Failed to initialize Parakeet engine on startup: {}", made.error());
  }
}

std::expected<bool, std::string> parakeet_has_available_models() {
  auto e = engine();
  // A missing engine counts as having no models, not as an error.
  if (!e) return false;
  auto models = e->discover_models();
  return std::any_of(models.begin(), models.end(),
                     [](const ModelInfo& m) { return m.status.kind == ModelStatus::Kind::Available; });
}

bool parakeet_download_in_progress() {
  auto e = engine();
  return e && e->any_download_running();
}

void set_transcript_config_reader(TranscriptConfigReader reader) {
  std::lock_guard lock(hooks_mutex);
  config_reader = std::move(reader);
}

void set_tray_refresh(std::function<void(app::AppHandle&)> refresh) {
  std::lock_guard lock(hooks_mutex);
  tray_refresh = std::move(refresh);
}

void reset_for_tests() {
  {
    // The scope ends before hooks_mutex is taken, so the two locks are not held together and no
    // lock order has to be kept.
    std::lock_guard lock(engine_mutex);
    engine_value.reset();
  }
  models_folder.assign(std::nullopt);
  std::lock_guard lock(hooks_mutex);
  config_reader = nullptr;
  tray_refresh = nullptr;
}

namespace {

// The result points into the caller's vector, which must stay alive and unchanged while the list
// is used. Callers therefore keep discover_models' result in a named local.
std::vector<const ModelInfo*> installed(const std::vector<ModelInfo>& models) {
  std::vector<const ModelInfo*> out;
  for (const auto& m : models) {
    if (m.status.kind == ModelStatus::Kind::Available) out.push_back(&m);
  }
  return out;
}

// Takes the first Int8 entry in list order, else the first entry: FP32 A, Int8 B gives B, while
// FP32 A alone gives A. The list must not be empty, since front() on an empty vector is undefined;
// both callers return kNoModels first.
std::string first_choice(const std::vector<const ModelInfo*>& list) {
  for (const auto* m : list) {
    if (m->quantization == QuantizationType::Int8) return m->name;
  }
  return list.front()->name;
}

constexpr const char* kNoModels =
    "No Parakeet models are available. Please download a model to enable fast transcription.";

void status_event(app::AppHandle& app, const char* stage, const std::string& message) {
  app.emit("model-loading-status", core::Json{{"message", message}, {"stage", stage}});
}

}  // namespace

void refresh_tray_after_download(app::AppHandle& app) {
  std::function<void(app::AppHandle&)> refresh;
  {
    std::lock_guard lock(hooks_mutex);
    refresh = tray_refresh;
  }
  if (refresh) {
    // The task holds its own copy of the hook but only a reference to the app, so the handle must
    // outlive the task. The 100 ms sleep happens on the blocking pool and does not delay the
    // caller.
    app.runtime().spawn_blocking([&app, refresh] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      refresh(app);
    });
  }
}

std::expected<std::string, std::string> validate_model_ready() {
  auto e = engine();
  if (!e) return std::unexpected(std::string(kNoEngine));
  if (e->is_model_loaded()) {
    // The loaded check and the name are two separate calls; if the name is absent by now, control
    // falls through to choosing and loading a model.
    if (auto name = e->get_current_model()) return *name;
  }
  auto models = e->discover_models();
  auto list = installed(models);
  if (list.empty()) return std::unexpected(std::string(kNoModels));
  std::string chosen = first_choice(list);
  if (auto loaded = e->load_model(chosen); !loaded) {
    return std::unexpected(fmt::format("Failed to load Parakeet model {}: {}", chosen, loaded.error()));
  }
  return chosen;
}

std::expected<std::string, std::string> parakeet_validate_model_ready_with_config(app::AppHandle& app) {
  auto e = engine();
  if (!e) return std::unexpected(std::string(kNoEngine));
  status_event(app, "checking", "Checking transcription model...");
  // A loaded model wins even when the stored choice names another one; the config is not read in
  // that case.
  if (e->is_model_loaded()) {
    if (auto name = e->get_current_model()) {
      core::log::info(kTarget, "Parakeet model already loaded: {}", *name);
      status_event(app, "ready", fmt::format("Model '{}' ready", *name));
      return *name;
    }
  }
  TranscriptConfigReader reader;
  {
    std::lock_guard lock(hooks_mutex);
    reader = config_reader;
  }
  std::optional<std::string> configured;
  // Three outcomes are kept apart: an error, a successful read with nothing stored, and a choice.
  // Starting from the empty success makes an unset reader behave like an empty config. None of
  // them ends the check; without a usable choice, first_choice decides.
  std::expected<std::optional<TranscriptChoice>, std::string> config = std::optional<TranscriptChoice>{};
  if (reader) config = reader(app);
  if (!config) {
    core::log::warn(kTarget, "Failed to get transcript config from API: {}, will auto-select Parakeet model",
                    config.error());
  } else if (!*config) {
    core::log::info(kTarget, "No transcript config found in API, will auto-select Parakeet model");
  } else {
    const auto& choice = **config;
    core::log::info(kTarget, "Got transcript config from API - provider: {}, model: {}", choice.provider, choice.model);
    if (choice.provider == "parakeet" && !choice.model.empty()) {
      core::log::info(kTarget, "Using user's configured Parakeet model: {}", choice.model);
      configured = choice.model;
    } else {
      core::log::info(kTarget, "API config uses non-Parakeet provider ({}) or empty model, will auto-select",
                      choice.provider);
    }
  }
  auto models = e->discover_models();
  auto list = installed(models);
  if (list.empty()) return std::unexpected(std::string(kNoModels));
  std::string chosen;
  if (!configured) {
    core::log::info(kTarget, "No configured model, loading first available int8 Parakeet model");
    chosen = first_choice(list);
  } else if (std::any_of(list.begin(), list.end(), [&](const ModelInfo* m) { return m->name == *configured; })) {
    core::log::info(kTarget, "Loading user's configured Parakeet model: {}", *configured);
    chosen = *configured;
  } else {
    core::log::warn(kTarget, "Configured Parakeet model '{}' not found, falling back to first available int8 model",
                    *configured);
    chosen = first_choice(list);
  }
  status_event(app, "loading", fmt::format("Loading model '{}'...", chosen));
  // The "ready" event must follow a successful load; a failure is reported through the returned
  // error instead.
  if (auto loaded = e->load_model(chosen); !loaded) {
    return std::unexpected(fmt::format("Failed to load Parakeet model {}: {}", chosen, loaded.error()));
  }
  status_event(app, "ready", fmt::format("Model '{}' ready", chosen));
  return chosen;
}

}  // namespace parakeet_engine
