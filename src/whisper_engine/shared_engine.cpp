/*
 * Holds one engine for the whole process and makes sure a model is loaded before transcription.
 * The models folder has to be set before whisper_init, because the engine receives it on creation.
 * Other functions fetch the engine through engine(), which hands out a shared pointer, so the
 * mutex guards only the slot and not the work done on the engine. Both readiness checks accept a
 * model that is already loaded; otherwise they discover the models, pick an available one and load
 * it. The variant with configuration also asks an installed reader for the preferred model and
 * reports progress through events.
 */
#include "whisper_engine/shared_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/models_folder.h"
#include "core/paths.h"

namespace whisper_engine {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr const char* kTarget = "app_lib::whisper_engine::commands";

core::ModelsFolder models_folder;
// Guards the WHISPER_ENGINE pointer; g_reader_mutex does the same for g_config_reader. Neither is
// held while a model loads or the reader runs.
std::mutex g_engine_mutex;
std::shared_ptr<WhisperEngine> WHISPER_ENGINE;
std::mutex g_reader_mutex;
TranscriptConfigReader g_config_reader;

void status_event(app::AppHandle& app, const char* stage, const std::string& message) {
  app.emit("model-loading-status", Json{{"stage", stage}, {"message", message}});
}

std::expected<std::shared_ptr<WhisperEngine>, std::string> require_engine() {
  auto e = engine();
  if (!e) return std::unexpected(kNotInitialized);
  return e;
}

}  // namespace

void set_models_directory(app::AppHandle&) {
  models_folder.set(core::paths::app_data_dir() / "models", kTarget, "Models directory");
}

std::optional<fs::path> get_models_directory() { return models_folder.get(); }

std::expected<void, std::string> whisper_init() {
  // Held during creation too, so two simultaneous calls can't build two engines. After a failure
  // the slot stays empty and a later call tries again.
  std::lock_guard lock(g_engine_mutex);
  if (WHISPER_ENGINE) return {};
  auto created = WhisperEngine::new_with_models_dir(get_models_directory());
  if (!created) return std::unexpected("Failed to initialize whisper engine: " + created.error());
  WHISPER_ENGINE = std::move(*created);
  return {};
}

void whisper_startup_task() {
  if (auto done = whisper_init(); !done)
    core::log::error(kTarget, "Failed to initialize Whisper engine on startup: {}", done.error());
}

std::shared_ptr<WhisperEngine> engine() {
  std::lock_guard lock(g_engine_mutex);
  // The copy shares ownership, so a caller can go on using the engine even if the slot is reset
  // meanwhile.
  return WHISPER_ENGINE;
}

// Works without an engine: it checks the catalogue's file names against the folder and lists every
// row, whether its file is there or not.
std::expected<std::vector<ModelInfo>, std::string> discover_models_standalone() {
  auto dir = get_models_directory();
  if (!dir) return std::unexpected("Models directory not initialized");
  core::log::info(kTarget, "Scanning for Whisper models in: {}", dir->string());
  std::vector<ModelInfo> list;
  std::size_t found = 0;
  for (const auto& row : catalogue()) {
    fs::path path = *dir / catalogue_file_name(row.name);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A file below 1 MiB (1,048,576 bytes) counts as missing. The error code is tested first
    // because file_size returns the largest possible value on failure, which would pass the size
    // test.
    ModelStatus status = !ec && size >= 1'048'576 ? ModelStatus{Available{}} : ModelStatus{Missing{}};
    if (std::holds_alternative<Available>(status)) ++found;
    list.push_back({row.name, path, row.size_mb, row.accuracy, row.speed, status, row.description});
  }
  core::log::info(kTarget, "Found {} downloaded Whisper models", found);
  return list;
}

void reset_whisper_auto_language() {
  if (auto e = engine()) e->auto_language().reset();
}

void set_whisper_context_bias(const std::optional<std::string>& context) {
  // The bias goes straight to the current engine and isn't kept here, so a call before
  // whisper_init has no effect.
  if (auto e = engine()) e->set_context_bias(context);
}

void set_whisper_vocabulary_bias(const std::optional<std::string>& vocabulary) {
  if (auto e = engine()) e->set_vocabulary_bias(vocabulary);
}

std::expected<std::string, std::string> validate_model_ready() {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  if ((*e)->is_model_loaded()) {
    // If the engine reports a loaded model but no name, control falls through to discovery and
    // loads one.
    if (auto name = (*e)->get_current_model()) return *name;
  }
  auto list = (*e)->discover_models();
  if (!list) return std::unexpected("Failed to discover models: " + list.error());
  auto available = available_entries(*list);
  if (available.empty())
    return std::unexpected("No Whisper models are available. Please download a model to enable transcription.");
  const std::string name = available.front()->name;
  if (auto loaded = (*e)->load_model(name); !loaded)
    return std::unexpected(fmt::format("Failed to load model {}: {}", name, loaded.error()));
  return name;
}

void set_transcript_config_reader(TranscriptConfigReader reader) {
  std::lock_guard lock(g_reader_mutex);
  g_config_reader = std::move(reader);
}

// Sends "checking", then "ready" at once if a model is loaded, or "loading" and "ready" around a
// load. An error sends no event of its own; the caller learns of it from the returned text.
std::expected<std::string, std::string> whisper_validate_model_ready_with_config(app::AppHandle& app) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  status_event(app, "checking", "Checking transcription model...");
  // A loaded model wins over the configuration, which isn't even read in this case.
  if ((*e)->is_model_loaded()) {
    if (auto name = (*e)->get_current_model()) {
      core::log::info(kTarget, "Model already loaded: {}", *name);
      status_event(app, "ready", fmt::format("Model '{}' ready", *name));
      return *name;
    }
  }
  TranscriptConfigReader reader;
  {
    // The reader is copied under the lock and called outside it, so a slow reader doesn't block
    // set_transcript_config_reader, and one that calls it doesn't deadlock.
    std::lock_guard lock(g_reader_mutex);
    reader = g_config_reader;
  }
  // Starts as a success without a record, so a missing reader is treated like an empty
  // configuration.
  std::expected<std::optional<TranscriptChoice>, std::string> config = std::optional<TranscriptChoice>{};
  if (reader) config = reader(app);
  std::optional<std::string> configured;
  // Tests the outer expected for a read error, while the next branch tests the inner optional for
  // a missing record. Neither ends the check; both leave the model to be selected automatically.
  if (!config) {
    core::log::warn(kTarget, "Failed to get transcript config from API: {}, will auto-select model", config.error());
  } else if (!*config) {
    core::log::info(kTarget, "No transcript config found in API, will auto-select model");
  } else {
    const auto& choice = **config;
    core::log::info(kTarget, "Got transcript config from API - provider: {}, model: {}", choice.provider, choice.model);
    if (choice.provider == "localWhisper" && !choice.model.empty()) {
      core::log::info(kTarget, "Using user's configured model: {}", choice.model);
      configured = choice.model;
    } else {
      core::log::info(kTarget, "API config uses non-local provider ({}) or empty model, will auto-select",
                      choice.provider);
    }
  }
  auto list = (*e)->discover_models();
  if (!list) return std::unexpected("Failed to discover models: " + list.error());
  auto available = available_entries(*list);
  if (available.empty())
    return std::unexpected("No Whisper models are available. Please download a model to enable transcription.");
  // The first available model is the default, replaced only if the configured name exactly matches
  // an available entry.
  std::string chosen = available.front()->name;
  if (!configured) {
    core::log::info(kTarget, "No configured model, loading first available: {}", chosen);
  } else if (std::any_of(available.begin(), available.end(),
                         [&](const ModelInfo* m) { return m->name == *configured; })) {
    core::log::info(kTarget, "Loading user's configured model: {}", *configured);
    chosen = *configured;
  } else {
    core::log::warn(kTarget, "Configured model '{}' not found, falling back to first available: {}", *configured,
                    chosen);
  }
  status_event(app, "loading", fmt::format("Loading model '{}'...", chosen));
  if (auto loaded = (*e)->load_model(chosen); !loaded)
    return std::unexpected(fmt::format("Failed to load model {}: {}", chosen, loaded.error()));
  status_event(app, "ready", fmt::format("Model '{}' ready", chosen));
  return chosen;
}

namespace testing {

void reset_process_state() {
  {
    // The inner scope releases the engine lock before the other slots are cleared.
    std::lock_guard lock(g_engine_mutex);
    WHISPER_ENGINE.reset();
  }
  set_transcript_config_reader(nullptr);
  set_models_directory_path(std::nullopt);
}

void set_models_directory_path(std::optional<fs::path> dir) { models_folder.assign(std::move(dir)); }

}  // namespace testing

}  // namespace whisper_engine
