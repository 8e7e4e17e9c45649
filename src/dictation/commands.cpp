#include "app/app_handle.h"
#include "app/command.h"
#include "app/language.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode_text.h"
#include "dictation/control.h"
#include "dictation/controller.h"
#include "dictation/dictation_state.h"
#include "dictation/global_keys/keys.h"
#include "dictation/global_keys/listener.h"
#include "dictation/history.h"
#include "dictation/hotkey.h"
#include "dictation/native.h"
#include "dictation/settings.h"
#include "platform/shell/shell.h"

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

constexpr const char* kFinishFirst = "Finish dictating before changing preferences";
constexpr const char* kUnsafe = "Choose a shortcut with Command, Control, Option, or a function key";
constexpr const char* kNeedsKey = "Paste last and voice edit need a shortcut with a key, for example Option+Shift+V";
constexpr const char* kOwnKeys = "Each dictation shortcut needs its own keys";

bool same_text(const std::string& a, const std::string& b) {
  return core::text::ascii_lower(a) == core::text::ascii_lower(b);
}

// The checks of a record to save, in the order the user sees their failures.
std::expected<void, std::string> validate(const settings::DictationSettings& record) {
  if (record.language != "auto" && record.language != "en" && record.language != "de")
    return std::unexpected("Choose Automatic, English or German");
  using settings::DictationSettings;
  if (!DictationSettings::is_safe(record.shortcut)) return std::unexpected(kUnsafe);
  const std::string main(core::unicode::trim(record.shortcut));
  const std::string paste(core::unicode::trim(record.paste_last_shortcut));
  const std::string edit(core::unicode::trim(record.edit_shortcut));
  if (!paste.empty()) {
    if (!DictationSettings::is_safe(paste)) return std::unexpected(kUnsafe);
    auto parsed = global_keys::Hotkey::from_str(paste);
    if (!parsed || !parsed->key) return std::unexpected(kNeedsKey);
    if (same_text(paste, main)) return std::unexpected(kOwnKeys);
  }
  if (!edit.empty()) {
    if (!DictationSettings::is_safe(edit)) return std::unexpected(kUnsafe);
    if (hotkey::is_modifier_only(edit)) return std::unexpected(kNeedsKey);
    if (same_text(edit, main)) return std::unexpected(kOwnKeys);
  }
  if (!paste.empty() && same_text(paste, edit)) return std::unexpected(kOwnKeys);
  return {};
}

CommandResult save_settings(CommandContext& ctx) {
  auto record = settings::from_json(ctx.args.json("settingsInput"));
  if (!record) return std::unexpected(record.error());
  if (!SERIAL.try_acquire()) return std::unexpected(kFinishFirst);
  struct Release {
    ~Release() { SERIAL.release(); }
  } release;
  if (auto valid = validate(*record); !valid) return std::unexpected(valid.error());
  if (DICTATION.active.load() || BUSY.load()) return std::unexpected(kFinishFirst);
  if (auto saved = settings::save(ctx.app, *record); !saved) return std::unexpected(saved.error());
  apply_settings(ctx.app, *record);
  if (record->enabled && !global_keys::check_accessibility()) hotkey::request_permission();
  return settings::to_json(*record);
}

CommandResult toggle_command(CommandContext& ctx) {
  run(ctx.app, false);
  return nullptr;
}

CommandResult cancel(CommandContext& ctx) {
  cancel_session(ctx.app);
  return nullptr;
}

CommandResult is_active(CommandContext&) { return DICTATION.active.load(); }

CommandResult get_status(CommandContext&) { return last_status(); }

CommandResult dismiss(CommandContext& ctx) {
  const Json current = last_status();
  const std::string state = current.value("state", "");
  if (state != "result" && state != "error") return nullptr;
  pill::hide(ctx.app);
  status(ctx.app, Json{{"state", "idle"}});
  return nullptr;
}

CommandResult copy(CommandContext& ctx) {
  if (auto copied = ctx.app.shell().set_clipboard_text(ctx.args.text("text")); !copied)
    return std::unexpected(copied.error());
  return nullptr;
}

CommandResult capabilities(CommandContext& ctx) {
  const std::string language = app::get_language_preference_internal().value_or("");
  auto reply = native::call(ctx.app, Json{{"op", "appleAvailable"}, {"language", language}});
  const Json answer = reply && reply->is_object() ? *reply : Json{{"available", false}};
  return Json{{"appleSpeech", answer.contains("available") ? answer["available"] : Json(nullptr)},
              {"clipboardRestore", true},
              {"correctionWatcher", true},
              {"language", language},
              {"safePaste", true}};
}

CommandResult speech_settings(CommandContext& ctx) {
  if (auto opened = native::call(ctx.app, Json{{"op", "speechSettings"}}); !opened)
    return std::unexpected(opened.error());
  return nullptr;
}

CommandResult has_permission(CommandContext&) { return global_keys::check_accessibility(); }

CommandResult request_permission(CommandContext&) {
  hotkey::request_permission();
  return nullptr;
}

CommandResult suspend_shortcut(CommandContext&) {
  if (auto suspended = hotkey::suspend(); !suspended) return std::unexpected(suspended.error());
  core::log::debug(kTarget, "Dictation: hotkey suspended for recording");
  return nullptr;
}

CommandResult resume_shortcut(CommandContext& ctx) {
  apply_settings(ctx.app, settings::load(ctx.app));
  return nullptr;
}

}  // namespace

void register_dictation_commands(app::CommandRegistry& registry) {
  registry.bind_record("DictationSettings", reader(&settings::from_json));
  registry.bind_record("Entry", reader(&history::entry_from_json));
  registry.bind("dictation_get_settings", get_settings);
  registry.bind("dictation_history", get_history);
  registry.bind("dictation_edit_history", edit_history);
  registry.bind("dictation_delete_history", delete_history);
  registry.bind("dictation_restore_history", restore_history);
  registry.bind("dictation_save_replacement", save_replacement);
  registry.bind("dictation_delete_replacement", delete_replacement);
  registry.bind("dictation_save_settings", save_settings);
  registry.bind("dictation_toggle", toggle_command);
  registry.bind("dictation_cancel", cancel);
  registry.bind("dictation_is_active", is_active);
  registry.bind("dictation_status", get_status);
  registry.bind("dictation_dismiss", dismiss);
  registry.bind("dictation_copy", copy);
  registry.bind("dictation_capabilities", capabilities);
  registry.bind("dictation_speech_settings", speech_settings);
  registry.bind("dictation_has_permission", has_permission);
  registry.bind("dictation_request_permission", request_permission);
  registry.bind("dictation_suspend_shortcut", suspend_shortcut);
  registry.bind("dictation_resume_shortcut", resume_shortcut);
}

}  // namespace dictation::commands
