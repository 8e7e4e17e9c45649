/*
 * Connects named application commands to the Whisper engine and its settings. register_commands
 * binds each name to a handler, which reads its arguments from the context, calls the engine or a
 * free function of this namespace, and returns a JSON value or an error text. Handlers that need a
 * running engine get it from require_engine; a few work without one or give their own answer.
 * Loading and downloading also emit events, so the interface can follow them while the command is
 * still running.
 */
#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "platform/launcher/launcher.h"
#include "whisper_engine/language_preference.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/unicode_text.h"

namespace whisper_engine {

namespace fs = std::filesystem;
using app::CommandContext;
using app::CommandResult;
using core::Json;

namespace {

constexpr const char* kTarget = "app_lib::whisper_engine::commands";

// Turns a missing engine into the kNotInitialized error. The returned shared_ptr keeps the engine
// alive for the rest of the handler, even if the shared one is replaced meanwhile.
std::expected<std::shared_ptr<WhisperEngine>, std::string> require_engine() {
  auto e = engine();
  if (!e) return std::unexpected(kNotInitialized);
  return e;
}

// The Json parameter lets callers write the payload as a braced list.
void emit(app::AppHandle& app, const char* event, Json payload) { app.emit(event, payload); }

CommandResult cmd_whisper_init(CommandContext&) {
  auto done = whisper_init();
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// Works before the engine exists: the folder is then scanned directly, and both paths give the
// same JSON form.
CommandResult cmd_get_available_models(CommandContext&) {
  auto e = engine();
  if (!e) {
    core::log::info(kTarget, "Whisper engine not initialized, scanning models directory directly");
    auto list = discover_models_standalone();
    if (!list) return std::unexpected(list.error());
    return model_list_to_json(*list);
  }
  auto list = e->discover_models();
  if (!list) return std::unexpected("Failed to discover models: " + list.error());
  return model_list_to_json(*list);
}

CommandResult cmd_has_available_models(CommandContext&) {
  auto e = engine();
  // No engine counts as no models here, not as an error, and the folder is not scanned.
  if (!e) return false;
  auto list = e->discover_models();
  if (!list) return std::unexpected("Failed to discover models: " + list.error());
  // Discovery can list entries that available_entries leaves out, so the filtered list decides.
  return !available_entries(*list).empty();
}

CommandResult cmd_validate_model_ready(CommandContext&) {
  auto name = validate_model_ready();
  if (!name) return std::unexpected(name.error());
  return *name;
}

// After "model-loading-started" comes either "model-loading-failed" or "model-loading-completed",
// so a listener can end its waiting state. A missing engine is reported before the first event, by
// the returned error alone.
CommandResult cmd_load_model(CommandContext& ctx) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  const std::string& name = ctx.args.text("modelName");
  emit(ctx.app, "model-loading-started", {{"modelName", name}});
  auto loaded = (*e)->load_model(name);
  if (!loaded) {
    // The event and the returned error carry the same text, prefix included.
    std::string text = "Failed to load model: " + loaded.error();
    emit(ctx.app, "model-loading-failed", {{"error", text}, {"modelName", name}});
    return std::unexpected(text);
  }
  emit(ctx.app, "model-loading-completed", {{"modelName", name}});
  return nullptr;
}

CommandResult cmd_is_model_loaded(CommandContext&) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  return (*e)->is_model_loaded();
}

CommandResult cmd_get_current_model(CommandContext&) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  auto name = (*e)->get_current_model();
  // No current model is a normal answer, given as null; only a missing engine is an error.
  if (!name) return nullptr;
  return *name;
}

CommandResult cmd_get_models_directory(CommandContext&) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  // A path need not be valid UTF-8, but a JSON string must be.
  return text::valid_utf8((*e)->models_dir().string());
}

CommandResult cmd_open_models_folder(CommandContext& ctx) {
  auto dir = get_models_directory();
  if (!dir) return std::unexpected("Models directory not initialized");
  std::error_code ec;
  // An error from exists also leads to the creation attempt, which sets `ec` anew, so the check
  // below sees only its outcome. The folder has to exist before it can be opened.
  if (!fs::exists(*dir, ec)) {
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected("Failed to create directory: " + ec.message());
  }
  auto opened = ctx.app.states().get<platform::launcher::Launcher>()->open_path(*dir);
  if (!opened) return std::unexpected("Failed to open folder: " + opened.error());
  core::log::info(kTarget, "Opened models folder: {}", text::valid_utf8(dir->string()));
  return nullptr;
}

// Reports progress by events while the download runs, then sends either an error or a completion
// event. The error event carries the engine's own text, while the returned error has a prefix
// added.
CommandResult cmd_download_model(CommandContext& ctx) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  const std::string name = ctx.args.text("modelName");
  app::AppHandle& app = ctx.app;
  // Holds its own copy of the name but only a reference to the app handle, so it must not be
  // called after the handle is gone.
  auto progress = [&app, name](std::uint8_t p) {
    core::log::info(kTarget, "Download progress for {}: {}%", name, p);
    emit(app, "model-download-progress", {{"modelName", name}, {"progress", p}});
  };
  auto done = (*e)->download_model(name, progress);
  if (!done) {
    emit(app, "model-download-error", {{"error", done.error()}, {"modelName", name}});
    return std::unexpected("Failed to download model: " + done.error());
  }
  emit(app, "model-download-complete", {{"modelName", name}});
  return nullptr;
}

CommandResult cmd_cancel_download(CommandContext& ctx) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  (*e)->cancel_download(ctx.args.text("modelName"));
  return nullptr;
}

CommandResult cmd_delete_corrupted_model(CommandContext& ctx) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  auto done = (*e)->delete_model(ctx.args.text("modelName"));
  if (!done) return std::unexpected("Failed to delete model: " + done.error());
  // Passes on the value that delete_model returns on success.
  return *done;
}

CommandResult cmd_transcribe_audio(CommandContext& ctx) {
  auto e = require_engine();
  if (!e) return std::unexpected(e.error());
  auto numbers = ctx.args.numbers("audioData");
  // The JSON numbers are converted to the float samples the engine takes, then moved into the call
  // so the audio is not copied again.
  std::vector<float> samples(numbers.begin(), numbers.end());
  // The language is read at each call, so a changed preference applies from the next
  // transcription.
  auto text = (*e)->transcribe_audio(std::move(samples), get_language_preference());
  if (!text) return std::unexpected("Transcription failed: " + text.error());
  return *text;
}

// Needs no engine, so the bias can be set before one is started.
CommandResult cmd_set_context_bias(CommandContext& ctx) {
  set_whisper_context_bias(ctx.args.opt_text("context"));
  return nullptr;
}

}  // namespace

// The names are what callers use, so renaming one breaks them. Two lack the "whisper_" prefix:
// "open_models_folder" and "transcription_set_context_bias".
void register_commands(app::CommandRegistry& registry) {
  registry.bind("whisper_init", cmd_whisper_init);
  registry.bind("whisper_get_available_models", cmd_get_available_models);
  registry.bind("whisper_has_available_models", cmd_has_available_models);
  registry.bind("whisper_validate_model_ready", cmd_validate_model_ready);
  registry.bind("whisper_load_model", cmd_load_model);
  registry.bind("whisper_is_model_loaded", cmd_is_model_loaded);
  registry.bind("whisper_get_current_model", cmd_get_current_model);
  registry.bind("whisper_get_models_directory", cmd_get_models_directory);
  registry.bind("open_models_folder", cmd_open_models_folder);
  registry.bind("whisper_download_model", cmd_download_model);
  registry.bind("whisper_cancel_download", cmd_cancel_download);
  registry.bind("whisper_delete_corrupted_model", cmd_delete_corrupted_model);
  registry.bind("whisper_transcribe_audio", cmd_transcribe_audio);
  registry.bind("transcription_set_context_bias", cmd_set_context_bias);
}

}  // namespace whisper_engine
