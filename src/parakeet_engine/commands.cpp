/*
 * Connects the named Parakeet commands of the application to the shared speech engine. Most
 * handlers fetch the engine, return a fixed error if there is none, call it, and turn its answer
 * into JSON or a prefixed error text. Loading and downloading also emit events, so listeners can
 * follow work that the command's single answer reports only at its end. Both download commands go
 * through one helper, which keeps their events and tray refreshes the same. Nothing is reachable
 * until register_commands has bound the handlers.
 */
#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "platform/launcher/launcher.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::parakeet_engine::commands";

// JSON has no form for NaN or infinity, so a speed or size that is not finite is sent as null.
core::Json number_or_null(double value) { return std::isfinite(value) ? core::Json(value) : core::Json(nullptr); }

using app::CommandContext;
using app::CommandResult;

std::unexpected<std::string> no_engine() { return std::unexpected(std::string(kNoEngine)); }

// Success without a value is returned as nullptr, which becomes JSON null; the other handlers with
// nothing to report do the same.
CommandResult cmd_init(CommandContext&) {
  if (auto made = parakeet_init(); !made) return std::unexpected(made.error());
  return nullptr;
}

CommandResult cmd_get_models_directory(CommandContext&) {
  auto e = engine();
  if (!e) return no_engine();
  return core::Json::parse(core::to_compact(core::Json(e->models_dir().string())));
}

// Works without an engine, since it needs only the configured base directory, and creates the
// folder if it is missing.
CommandResult cmd_open_folder(CommandContext& ctx) {
  auto base = get_models_directory();
  if (!base) return std::unexpected(std::string("Parakeet models directory not initialized"));
  auto folder = *base / "parakeet";
  std::error_code ec;
  // With an error code, exists answers false when the check itself fails. The create call then
  // runs, sets the code anew and reports any lasting problem.
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("Failed to create directory: {}", ec.message()));
  }
  auto launcher = ctx.app.states().get<platform::launcher::Launcher>();
  if (auto opened = launcher->open_path(folder); !opened) {
    return std::unexpected(fmt::format("Failed to open folder: {}", opened.error()));
  }
  core::log::info(kTarget, "Opened Parakeet models folder: {}", folder.string());
  return nullptr;
}

CommandResult cmd_get_available_models(CommandContext&) {
  auto e = engine();
  if (!e) return no_engine();
  return to_json(e->discover_models());
}

CommandResult cmd_has_available_models(CommandContext&) {
  auto has = parakeet_has_available_models();
  if (!has) return std::unexpected(has.error());
  return *has;
}

CommandResult cmd_is_model_loaded(CommandContext&) {
  auto e = engine();
  if (!e) return no_engine();
  return e->is_model_loaded();
}

CommandResult cmd_get_current_model(CommandContext&) {
  auto e = engine();
  if (!e) return no_engine();
  auto name = e->get_current_model();
  // No loaded model is a normal answer, sent as null, and not an error.
  return name ? core::Json(*name) : core::Json(nullptr);
}

// After the started event exactly one of the failed or completed events follows, so a listener can
// end its waiting state on either. Without an engine the command returns before any event.
CommandResult cmd_load_model(CommandContext& ctx) {
  auto e = engine();
  if (!e) return no_engine();
  const std::string& name = ctx.args.text("modelName");
  ctx.app.emit("parakeet-model-loading-started", core::Json{{"modelName", name}});
  if (auto loaded = e->load_model(name); !loaded) {
    // The same prefixed text goes into the event and the returned error, so both channels show one
    // message.
    std::string text = fmt::format("Failed to load Parakeet model: {}", loaded.error());
    ctx.app.emit("parakeet-model-loading-failed", core::Json{{"error", text}, {"modelName", name}});
    return std::unexpected(text);
  }
  ctx.app.emit("parakeet-model-loading-completed", core::Json{{"modelName", name}});
  return nullptr;
}

CommandResult cmd_transcribe_audio(CommandContext& ctx) {
  auto e = engine();
  if (!e) return no_engine();
  auto numbers = ctx.args.numbers("audioData");
  std::vector<float> samples(numbers.begin(), numbers.end());
  // The command takes no language argument, so the engine is called without one. The numbers were
  // narrowed to float above, as the engine takes float samples.
  auto text = e->transcribe_audio_with_language(std::move(samples), std::nullopt);
  if (!text) return std::unexpected(fmt::format("Parakeet transcription failed: {}", text.error()));
  return *text;
}

CommandResult cmd_validate_model_ready(CommandContext&) {
  auto name = validate_model_ready();
  if (!name) return std::unexpected(name.error());
  return *name;
}

CommandResult download(app::AppHandle& app, const std::string& name) {
  auto e = engine();
  if (!e) return no_engine();
  // The callback owns a copy of the name but only refers to app, so app must outlive the download.
  ProgressCallback progress = [&app, name](const DownloadProgress& p) {
    core::log::info(kTarget, "Parakeet download progress for {}: {:.1f} MB / {:.1f} MB ({:.1f} MB/s) - {}%", name,
                    p.downloaded_mb, p.total_mb, p.speed_mbps, p.progress);
    core::Json payload = core::Json::object();
    payload["downloaded_bytes"] = p.downloaded_bytes;
    payload["downloaded_mb"] = number_or_null(p.downloaded_mb);
    payload["modelName"] = name;
    payload["progress"] = p.progress;
    payload["speed_mbps"] = number_or_null(p.speed_mbps);
    // The status depends on the percentage alone: 99 still gives "downloading" and exactly 100
    // gives "completed". The separate complete event below is sent only after the whole call has
    // succeeded.
    payload["status"] = p.progress == 100 ? "completed" : "downloading";
    payload["total_bytes"] = p.total_bytes;
    payload["total_mb"] = number_or_null(p.total_mb);
    app.emit("parakeet-model-download-progress", payload);
  };
  // Called for its effect on the engine, as the returned list is not used; it runs before the
  // download is asked for.
  e->discover_models();
  // The tray tells of a download only while one runs.
  refresh_tray_after_download(app);
  if (auto done = e->download_model_detailed(name, std::move(progress)); !done) {
    // The event carries the engine's bare error text, while the returned error adds a prefix.
    app.emit("parakeet-model-download-error", core::Json{{"error", done.error()}, {"modelName", name}});
    // The tray is refreshed on failure as well as on success; otherwise it could go on showing a
    // download that has ended.
    refresh_tray_after_download(app);
    return std::unexpected(fmt::format("Failed to download Parakeet model: {}", done.error()));
  }
  app.emit("parakeet-model-download-complete", core::Json{{"modelName", name}});
  core::log::info(kTarget, "Parakeet model download complete - updating tray menu");
  refresh_tray_after_download(app);
  return nullptr;
}

CommandResult cmd_download_model(CommandContext& ctx) { return download(ctx.app, ctx.args.text("modelName")); }

CommandResult cmd_retry_download(CommandContext& ctx) {
  const std::string& name = ctx.args.text("modelName");
  core::log::info(kTarget, "Retrying download for: {}", name);
  // The engine is fetched here for the checks, and download fetches it again for itself.
  auto e = engine();
  if (!e) return no_engine();
  // A retry never takes a running download's place: the download below refuses it instead of writing
  // into the same files.
  if (e->is_downloading(name)) {
    core::log::warn(kTarget, "Retry: Model {} is still downloading, refusing a second download", name);
  } else {
    // The reset is limited to models that are not downloading, so it cannot disturb the state of a
    // running transfer.
    e->reset_for_retry(name);
  }
  e->discover_models();
  return download(ctx.app, name);
}

CommandResult cmd_cancel_download(CommandContext& ctx) {
  auto e = engine();
  if (!e) return no_engine();
  const std::string& name = ctx.args.text("modelName");
  // An unknown name is refused before the engine is called, so no cancelled event goes out for a
  // model that does not exist.
  if (!is_catalogue_name(name)) return std::unexpected(fmt::format("Unknown Parakeet model: {}", name));
  e->cancel_download(name);
  // Cancelling reuses the progress event with progress 0, but sends only three fields. Listeners
  // must not expect the byte counts or the speed here.
  ctx.app.emit("parakeet-model-download-progress",
               core::Json{{"modelName", name}, {"progress", 0}, {"status", "cancelled"}});
  core::log::info(kTarget, "Parakeet download cancelled: {}", name);
  return nullptr;
}

// The handler does not check for damage itself: whichever model is named is passed to
// delete_model, whose answer is returned.
CommandResult cmd_delete_corrupted_model(CommandContext& ctx) {
  auto e = engine();
  if (!e) return no_engine();
  auto deleted = e->delete_model(ctx.args.text("modelName"));
  if (!deleted) return std::unexpected(fmt::format("Failed to delete Parakeet model: {}", deleted.error()));
  return *deleted;
}

}  // namespace

// The strings are the names callers use, so changing one breaks its callers without a compile
// error. The handlers have internal linkage, and a new one needs a line here to be reachable.
void register_commands(app::CommandRegistry& registry) {
  registry.bind("parakeet_init", cmd_init);
  registry.bind("parakeet_get_models_directory", cmd_get_models_directory);
  registry.bind("open_parakeet_models_folder", cmd_open_folder);
  registry.bind("parakeet_get_available_models", cmd_get_available_models);
  registry.bind("parakeet_has_available_models", cmd_has_available_models);
  registry.bind("parakeet_is_model_loaded", cmd_is_model_loaded);
  registry.bind("parakeet_get_current_model", cmd_get_current_model);
  registry.bind("parakeet_load_model", cmd_load_model);
  registry.bind("parakeet_transcribe_audio", cmd_transcribe_audio);
  registry.bind("parakeet_validate_model_ready", cmd_validate_model_ready);
  registry.bind("parakeet_download_model", cmd_download_model);
  registry.bind("parakeet_retry_download", cmd_retry_download);
  registry.bind("parakeet_cancel_download", cmd_cancel_download);
  registry.bind("parakeet_delete_corrupted_model", cmd_delete_corrupted_model);
}

}  // namespace parakeet_engine
