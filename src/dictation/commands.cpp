#include "dictation/commands.h"

#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "dictation/history.h"
#include "dictation/settings.h"

namespace dictation::commands {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
constexpr const char* kTarget = "app_lib::dictation::commands";

template <class Read>
app::RecordReader reader(Read read) {
  return [read](const Json& value) -> std::expected<void, std::string> {
    if (auto record = read(value); !record) return std::unexpected(record.error());
    return {};
  };
}

CommandResult get_settings(CommandContext& ctx) { return settings::to_json(settings::load(ctx.app)); }

CommandResult get_history(CommandContext& ctx) {
  auto workspace = history::load(ctx.app);
  if (!workspace) return std::unexpected(workspace.error());
  return history::to_json(*workspace);
}

CommandResult edit_history(CommandContext& ctx) {
  const std::string id = ctx.args.text("id");
  const auto text = ctx.args.opt_text("text");
  const bool restore = ctx.args.boolean("restore");
  std::optional<history::EditResult> edited;
  auto changed = history::change(ctx.app, [&](history::Workspace& workspace) -> std::expected<Json, std::string> {
    auto result = history::edit_entry(workspace, id, text, restore);
    if (!result) return std::unexpected(result.error());
    edited = std::move(*result);
    return nullptr;
  });
  if (!changed) return std::unexpected(changed.error());
  if (!restore && settings::load(ctx.app).learn_corrections) {
    // The edit is stored whatever the learning does: a failure here is no failure of the edit.
    if (auto learned = history::learn(ctx.app, edited->previous, edited->text); !learned)
      core::log::warn(kTarget, "Dictation: could not learn from the edited dictation: {}", learned.error());
  }
  return nullptr;
}

CommandResult delete_history(CommandContext& ctx) {
  const auto id = ctx.args.opt_text("id");
  auto changed = history::change(ctx.app, [&](history::Workspace& workspace) -> std::expected<Json, std::string> {
    history::delete_entries(workspace, id);
    return nullptr;
  });
  if (!changed) return std::unexpected(changed.error());
  return nullptr;
}

CommandResult restore_history(CommandContext& ctx) {
  auto entry = history::entry_from_json(ctx.args.json("entry"));
  if (!entry) return std::unexpected(entry.error());
  if (auto fits = history::check_restorable(*entry); !fits) return std::unexpected(fits.error());
  auto changed = history::change(ctx.app, [&](history::Workspace& workspace) -> std::expected<Json, std::string> {
    history::restore_entry(workspace, std::move(*entry));
    return nullptr;
  });
  if (!changed) return std::unexpected(changed.error());
  return nullptr;
}

CommandResult save_replacement(CommandContext& ctx) {
  auto phrase = history::check_replacement(ctx.args.text("heard"), ctx.args.text("corrected"));
  if (!phrase) return std::unexpected(phrase.error());
  auto changed = history::change(ctx.app, [&](history::Workspace& workspace) -> std::expected<Json, std::string> {
    if (auto saved = history::save_replacement(workspace, phrase->heard, phrase->corrected); !saved)
      return std::unexpected(saved.error());
    return nullptr;
  });
  if (!changed) return std::unexpected(changed.error());
  return nullptr;
}

CommandResult delete_replacement(CommandContext& ctx) {
  const std::string id = ctx.args.text("id");
  auto changed = history::change(ctx.app, [&](history::Workspace& workspace) -> std::expected<Json, std::string> {
    history::delete_replacement(workspace, id);
    return nullptr;
  });
  if (!changed) return std::unexpected(changed.error());
  return nullptr;
}

}  // namespace

void register_dictation_commands(app::CommandRegistry& registry) {
  registry.bind_record("Entry", reader(&history::entry_from_json));
  registry.bind("dictation_get_settings", get_settings);
  registry.bind("dictation_history", get_history);
  registry.bind("dictation_edit_history", edit_history);
  registry.bind("dictation_delete_history", delete_history);
  registry.bind("dictation_restore_history", restore_history);
  registry.bind("dictation_save_replacement", save_replacement);
  registry.bind("dictation_delete_replacement", delete_replacement);
}

}  // namespace dictation::commands
