#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "diarization_engine/shared_engine.h"
#include "platform/kv_store/kv_store.h"

namespace diarization_engine {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;

std::expected<std::shared_ptr<DiarizationEngine>, std::string> engine_or_error() {
  auto engine = current_engine();
  if (!engine) return std::unexpected(std::string(kNoEngine));
  return engine;
}

CommandResult init(CommandContext&) {
  if (auto made = diarization_init(); !made) return std::unexpected(made.error());
  return Json(nullptr);
}

CommandResult get_models(CommandContext&) {
  auto engine = engine_or_error();
  if (!engine) return std::unexpected(engine.error());
  auto rows = (*engine)->model_manager().discover();
  if (!rows) return std::unexpected(fmt::format("Failed to discover diarization models: {}", rows.error()));
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(to_json(row));
  return list;
}

CommandResult set_enabled(CommandContext& ctx) {
  const bool value = ctx.args.boolean("enabled");
  set_diarization_enabled(value);
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::unexpected(fmt::format("Failed to open store: {}", store.error()));
  (*store)->set("diarization_enabled", value);
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected(fmt::format("Failed to persist diarization enabled setting: {}", saved.error()));
  return Json(nullptr);
}

CommandResult is_enabled(CommandContext&) { return Json(diarization_enabled()); }

CommandResult get_current_model(CommandContext&) {
  auto engine = engine_or_error();
  if (!engine) return std::unexpected(engine.error());
  auto id = (*engine)->current_model_id();
  return id ? Json(*id) : Json(nullptr);
}

CommandResult load_model(CommandContext& ctx) {
  auto engine = engine_or_error();
  if (!engine) return std::unexpected(engine.error());
  const std::string& id = ctx.args.text("modelId");
  ctx.app.emit("diarization-model-loading-started", Json{{"modelId", id}});
  if (auto loaded = (*engine)->load(id); !loaded) {
    const std::string text = fmt::format("Failed to load diarization model: {}", loaded.error());
    ctx.app.emit("diarization-model-loading-failed", Json{{"error", text}, {"modelId", id}});
    return std::unexpected(text);
  }
  save_selected_model(id);
  ctx.app.emit("diarization-model-loading-completed", Json{{"modelId", id}});
  return Json(nullptr);
}

CommandResult unload_model(CommandContext&) {
  auto engine = engine_or_error();
  if (!engine) return std::unexpected(engine.error());
  (*engine)->unload();
  return Json(nullptr);
}

CommandResult download_model(CommandContext& ctx) {
  if (!current_engine()) return std::unexpected(std::string(kNoEngine));
  if (auto downloaded = download_model_with_events(ctx.app, ctx.args.text("modelId")); !downloaded)
    return std::unexpected(fmt::format("Failed to download diarization model: {}", downloaded.error()));
  return Json(nullptr);
}

CommandResult cancel_download(CommandContext& ctx) {
  auto engine = engine_or_error();
  if (!engine) return std::unexpected(engine.error());
  (*engine)->model_manager().cancel(ctx.args.text("modelId"));
  return Json(nullptr);
}

CommandResult delete_model(CommandContext& ctx) {
  auto engine = engine_or_error();
  if (!engine) return std::unexpected(engine.error());
  if (auto deleted = (*engine)->model_manager().delete_model(ctx.args.text("modelId")); !deleted)
    return std::unexpected(fmt::format("Failed to delete diarization model: {}", deleted.error()));
  return Json(nullptr);
}

}  // namespace

void register_commands(app::CommandRegistry& registry) {
  registry.bind("diarization_init", init);
  registry.bind("diarization_get_models", get_models);
  registry.bind("diarization_set_enabled", set_enabled);
  registry.bind("diarization_is_enabled", is_enabled);
  registry.bind("diarization_get_current_model", get_current_model);
  registry.bind("diarization_load_model", load_model);
  registry.bind("diarization_unload_model", unload_model);
  registry.bind("diarization_download_model", download_model);
  registry.bind("diarization_cancel_download", cancel_download);
  registry.bind("diarization_delete_model", delete_model);
}

}  // namespace diarization_engine
