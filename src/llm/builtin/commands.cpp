/*
 * Carries out the built-in model commands by passing each request to one ModelManager shared
 * through the ModelManagerState slot, then turning its answer into JSON or an error text. Query
 * and download commands create the manager on first need, while cancel and delete work only with
 * one already in the slot. A download runs to its end inside its command call and reports through
 * events, so a cancel has to come in on another thread. The slot's lock guards just the pointer
 * and is held for no longer than a copy or a store.
 */
#include <stdexcept>
#include <thread>

#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/system_memory.h"
#include "llm/builtin/model_manager.h"
#include "llm/builtin/model_manager_state.h"

namespace summary::summary_engine {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;

// The log target is a fixed string and does not follow the C++ namespace or file name, so log
// filters must use this text.
constexpr const char* kTarget = "app_lib::summary::summary_engine::commands";
constexpr const char* kProgressEvent = "builtin-ai-download-progress";
constexpr std::chrono::milliseconds kCancelSettle{100};

// Builds a manager without touching the slot. new_with_models_dir settles the folder, and init
// must follow because it creates that folder and runs the first scan; without it the model table
// would be empty.
std::expected<std::shared_ptr<ModelManager>, std::string> build_manager() {
  const auto data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected(std::string("no application data folder is known"));
  auto manager = ModelManager::new_with_models_dir(data_dir / "models" / "summary");
  if (!manager) return std::unexpected(manager.error());
  if (auto ready = (*manager)->init(); !ready) return std::unexpected(ready.error());
  return *manager;
}

// A missing registration throws here instead of returning an error, so the state must be
// registered before a command that needs the manager runs. init_model_manager_at_startup looks the
// state up itself and reports the same case as an error text.
std::shared_ptr<ModelManagerState> slot(app::AppHandle& app) {
  auto state = app.states().get<ModelManagerState>();
  if (!state) throw std::logic_error("ModelManagerState is not registered");
  return state;
}

// Returns a copy of the shared pointer, or null when nothing is installed. The copy keeps the
// manager alive after the lock is released, so a long download neither blocks the slot nor loses
// its manager if the slot is refilled.
std::shared_ptr<ModelManager> installed(app::AppHandle& app) {
  auto state = slot(app);
  std::lock_guard lock(*state->lock);
  return state->manager;
}

// The manager in the slot, created when the slot is empty.
std::expected<std::shared_ptr<ModelManager>, std::string> obtain(app::AppHandle& app) {
  if (auto manager = installed(app)) return manager;
  if (auto made = init_model_manager(app); !made)
    return std::unexpected("Failed to initialize model manager: " + made.error());
  // Reads the slot again because init_model_manager stores the manager there and returns no
  // pointer.
  if (auto manager = installed(app)) return manager;
  return std::unexpected(std::string("Model manager not initialized"));
}

// Cancel and delete never create the manager.
std::expected<std::shared_ptr<ModelManager>, std::string> existing(app::AppHandle& app) {
  if (auto manager = installed(app)) return manager;
  return std::unexpected(std::string("Model manager not initialized"));
}

// Orders the models for get_available_summary_model, higher being preferred. Other names get 0,
// which still beats the starting value of -1 there, so an installed model without a rank can be
// chosen when nothing better is present.
int rank(const std::string& name) {
  if (name == "gemma4:e4b") return 4;
  if (name == "gemma4:e2b") return 3;
  if (name == "gemma3:4b") return 2;
  if (name == "gemma3:1b") return 1;
  return 0;
}

CommandResult get_recommended_model(CommandContext&) { return recommended_model(core::physical_memory_bytes()); }

// Rescans the folder first, so files added or removed outside the application count. With
// gemma3:1b (rank 1) and gemma4:e2b (rank 3) both available, the answer is gemma4:e2b; with none
// available it is JSON null, not an error.
CommandResult get_available_summary_model(CommandContext& ctx) {
  auto manager = obtain(ctx.app);
  if (!manager) return std::unexpected(manager.error());
  (*manager)->scan_models();
  std::optional<std::string> best;
  int best_rank = -1;
  for (const auto& info : (*manager)->list_models()) {
    // A leftover file (an older version's model, an aborted copy) is listed so it can be removed, but it is
    // never the installed model: generation runs catalogue models only.
    if (!std::holds_alternative<Available>(info.status) || info.name.starts_with(kOrphanPrefix)) continue;
    // Equal ranks: the one listed later wins.
    if (rank(info.name) >= best_rank) {
      best = info.name;
      best_rank = rank(info.name);
    }
  }
  core::log::info(kTarget, "Available summary model check: {}", best ? *best : "none");
  return best ? Json(*best) : Json(nullptr);
}

CommandResult is_model_ready(CommandContext& ctx) {
  auto manager = obtain(ctx.app);
  if (!manager) return std::unexpected(manager.error());
  const auto& name = ctx.args.text("modelName");
  // Without refresh the answer comes from the table as the last scan or status change left it;
  // with it the disk is read again first.
  const bool refresh = ctx.args.opt_boolean("refresh").value_or(false);
  if (refresh) (*manager)->scan_models();
  const bool ready = (*manager)->is_model_ready(name);
  core::log::info(kTarget, "Model '{}' ready check (refresh={}): {}", name, refresh, ready);
  return ready;
}

CommandResult get_model_info(CommandContext& ctx) {
  auto manager = obtain(ctx.app);
  if (!manager) return std::unexpected(manager.error());
  auto info = (*manager)->get_model_info(ctx.args.text("modelName"));
  // A name the table does not hold gives JSON null, so the caller can tell it from a failure to
  // get the manager.
  return info ? to_json(*info) : Json(nullptr);
}

CommandResult list_models(CommandContext& ctx) {
  auto manager = obtain(ctx.app);
  if (!manager) return std::unexpected(manager.error());
  Json list = Json::array();
  // No scan happens here, which means a running download is listed with the progress last written
  // to the table.
  for (const auto& info : (*manager)->list_models()) list.push_back(to_json(info));
  return list;
}

// Payload keys in byte order, as the interface's listeners read them.
Json progress_event(const std::string& model, const DownloadProgress& p) {
  // The speed value is in MiB per second, as the download computes it, despite the key's name.
  return Json{{"downloaded_mb", p.downloaded_mb}, {"model", model},          {"progress", p.percent},
              {"speed_mbps", p.speed_mbps},       {"status", "downloading"}, {"total_mb", p.total_mb}};
}

CommandResult download_model(CommandContext& ctx) {
  auto manager = obtain(ctx.app);
  if (!manager) return std::unexpected(manager.error());
  // The name is copied so that the progress callback can hold its own copy. The application handle
  // is captured by reference, which holds because download_model_detailed returns only once the
  // download has ended.
  const std::string name = ctx.args.text("modelName");
  auto& app = ctx.app;
  auto downloaded = (*manager)->download_model_detailed(
      name, [&app, name](const DownloadProgress& p) { app.emit(kProgressEvent, progress_event(name, p)); });
  if (downloaded) {
    // This closing event carries fixed figures: 100 percent with zero sizes and speed. A listener
    // should take the real sizes from the earlier "downloading" events. It is also sent when the
    // file was already there and nothing was fetched.
    app.emit(kProgressEvent, Json{{"downloaded_mb", 0},
                                  {"model", name},
                                  {"progress", 100},
                                  {"speed_mbps", 0},
                                  {"status", "completed"},
                                  {"total_mb", 0}});
    return Json(nullptr);
  }
  // A cancelled download was announced by the cancel command.
  if (!downloaded.error().starts_with("CANCELLED:")) {
    app.emit(kProgressEvent, Json{{"downloaded_mb", 0},
                                  {"error", downloaded.error()},
                                  {"model", name},
                                  {"progress", 0},
                                  {"speed_mbps", 0},
                                  {"status", "error"},
                                  {"total_mb", 0}});
  }
  return std::unexpected(downloaded.error());
}

CommandResult cancel_download(CommandContext& ctx) {
  auto manager = existing(ctx.app);
  if (!manager) return std::unexpected(manager.error());
  const std::string name = ctx.args.text("modelName");
  (*manager)->cancel_download(name);
  // The download notices the request when its next block arrives. This fixed pause gives it time
  // to stop sending "downloading" events before "cancelled" goes out; it does not wait for a
  // confirmation.
  std::this_thread::sleep_for(kCancelSettle);
  ctx.app.emit(kProgressEvent, Json{{"model", name}, {"progress", 0}, {"status", "cancelled"}});
  return Json(nullptr);
}

CommandResult delete_model(CommandContext& ctx) {
  auto manager = existing(ctx.app);
  if (!manager) return std::unexpected(manager.error());
  if (auto deleted = (*manager)->delete_model(ctx.args.text("modelName")); !deleted)
    return std::unexpected(deleted.error());
  return Json(nullptr);
}

}  // namespace

std::string recommended_model(std::uint64_t physical_memory_bytes) {
  // The shift divides by 2^30 and drops the fraction. A machine reporting 8,000,000,000 bytes
  // yields 7, which is below the limit of 8, and so gets gemma4:e2b; 8,589,934,592 bytes yields
  // exactly 8 and gets gemma4:e4b.
  const std::uint64_t gib = physical_memory_bytes >> 30;
  const std::string model = gib >= 8 ? "gemma4:e4b" : "gemma4:e2b";
  core::log::info(kTarget, "System RAM detected: {} GB, Platform: {}", gib, "Linux");
  core::log::info(kTarget, "Recommended built-in AI model: {} (macOS={}, {}GB RAM)", model, false, gib);
  return model;
}

std::expected<void, std::string> init_model_manager(app::AppHandle& app) {
  // Folder creation and the scan happen before the lock is taken, so other commands are not held
  // up by disk work, and a failed build leaves the slot as it was.
  auto manager = build_manager();
  if (!manager) return std::unexpected(manager.error());
  auto state = slot(app);
  {
    std::lock_guard lock(*state->lock);
    state->manager = std::move(*manager);
  }
  core::log::info(kTarget, "Built-in AI model manager initialized");
  return {};
}

// Does the same work as init_model_manager but gives each failing step its own error prefix and
// returns an error where slot would throw.
std::expected<void, std::string> init_model_manager_at_startup(app::AppHandle& app) {
  const auto data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) return std::unexpected(std::string("Failed to get app data dir: no data folder is known"));
  auto manager = ModelManager::new_with_models_dir(data_dir / "models" / "summary");
  if (!manager) return std::unexpected("Failed to create ModelManager: " + manager.error());
  if (auto ready = (*manager)->init(); !ready)
    return std::unexpected("Failed to initialize ModelManager: " + ready.error());
  auto state = app.states().get<ModelManagerState>();
  if (!state)
    return std::unexpected(std::string("Failed to initialize ModelManager: ModelManagerState is not registered"));
  {
    std::lock_guard lock(*state->lock);
    state->manager = std::move(*manager);
  }
  core::log::info(kTarget, "ModelManager initialized at startup");
  return {};
}

// These names are what callers send, so renaming one breaks them even though the functions here
// stay the same.
void register_builtin_ai_commands(app::CommandRegistry& registry) {
  registry.bind("builtin_ai_get_recommended_model", get_recommended_model);
  registry.bind("builtin_ai_get_available_summary_model", get_available_summary_model);
  registry.bind("builtin_ai_is_model_ready", is_model_ready);
  registry.bind("builtin_ai_get_model_info", get_model_info);
  registry.bind("builtin_ai_list_models", list_models);
  registry.bind("builtin_ai_download_model", download_model);
  registry.bind("builtin_ai_cancel_download", cancel_download);
  registry.bind("builtin_ai_delete_model", delete_model);
}

}  // namespace summary::summary_engine
