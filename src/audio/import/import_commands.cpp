/*
 * Exposes validation, file and URL import and re-transcription as named commands. Each handler
 * turns the command's arguments into a typed call and passes a failure on as its error text.
 * Import and re-transcription each have their own pair of flags, one telling that a job runs and
 * one asking it to stop, and the cancel and query commands touch nothing else.
 */
#include <string>

#include "app/app_handle.h"
#include "app/command.h"
#include "audio/import/import_job.h"
#include "audio/import/retranscription.h"
#include "audio/import/url_import.h"
#include "audio/import/validation.h"
#include "core/log.h"
#include "platform/shell/shell.h"

namespace audio::import {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
constexpr std::string_view kTarget = "app_lib::audio::import::commands";

CommandResult validate_audio_file_command(CommandContext& ctx) {
  const std::string& path = ctx.args.text("path");
  core::log::info(kTarget, "Validating audio file: {}", path);
  auto info = validate_audio_file(path);
  if (!info) return std::unexpected(info.error());
  return to_json(*info);
}

// Holds the command until the dialog closes. A dismissed dialog is a success with JSON null, so
// the page can tell it from a file that failed validation, which comes back as an error.
CommandResult select_and_validate_audio_command(CommandContext& ctx) {
  core::log::info(kTarget, "Opening file dialog for audio import");
  platform::shell::FileDialogOptions options;
  options.filters.push_back({"Audio Files", {kSupportedFormats.begin(), kSupportedFormats.end()}});
  auto chosen = platform::shell::file_dialog_blocking(ctx.app.shell(), options);
  // No value and an empty list are both taken as a cancel, which also makes `front()` below valid.
  if (!chosen || chosen->empty()) {
    core::log::info(kTarget, "User cancelled file selection");
    return Json(nullptr);
  }
  const std::string& path = chosen->front();
  core::log::info(kTarget, "User selected: {}", path);
  auto info = validate_audio_file(path);
  if (!info) {
    core::log::error(kTarget, "Validation failed: {}", info.error());
    return std::unexpected(info.error());
  }
  return to_json(*info);
}

// The fields are filled by position, so the order here must follow the struct's declaration; two
// swapped texts would still compile.
CommandResult start_import_audio_command(CommandContext& ctx) {
  return start_import_audio(
      ctx.app, ImportArgs{ctx.args.text("sourcePath"), ctx.args.text("title"), ctx.args.opt_text("language"),
                          ctx.args.opt_text("model"), ctx.args.opt_text("provider")});
}

// Unlike a file import, the title is optional here.
CommandResult start_url_import_command(CommandContext& ctx) {
  return start_url_import(ctx.app,
                          UrlImportArgs{ctx.args.text("url"), ctx.args.opt_text("title"), ctx.args.opt_text("language"),
                                        ctx.args.opt_text("model"), ctx.args.opt_text("provider")});
}

// Only raises the flag and answers at once, without waiting for the job to stop; the page can ask
// is_import_in_progress_command for that. With no import running it is an error and the flag stays
// untouched.
CommandResult cancel_import_command(CommandContext&) {
  if (!IMPORT_IN_PROGRESS.load()) return std::unexpected(std::string("No import in progress"));
  IMPORT_CANCELLED.store(true);
  return Json(nullptr);
}

CommandResult start_retranscription_command(CommandContext& ctx) {
  return start_retranscription(
      ctx.app,
      RetranscriptionArgs{ctx.args.text("meetingId"), ctx.args.text("meetingFolderPath"), ctx.args.opt_text("language"),
                          ctx.args.opt_text("model"), ctx.args.opt_text("provider")});
}

// Works on the re-transcription flags alone, so a running import goes on.
CommandResult cancel_retranscription_command(CommandContext&) {
  if (!RETRANSCRIPTION_IN_PROGRESS.load()) return std::unexpected(std::string("No retranscription in progress"));
  RETRANSCRIPTION_CANCELLED.store(true);
  return Json(nullptr);
}

}  // namespace

// The strings are the names callers use, so renaming one breaks its callers without a compile
// error. The two progress queries answer a plain JSON boolean, true only for the moment the flag
// was read.
void register_import_commands(app::CommandRegistry& registry) {
  registry.bind("validate_audio_file_command", validate_audio_file_command);
  registry.bind("select_and_validate_audio_command", select_and_validate_audio_command);
  registry.bind("start_import_audio_command", start_import_audio_command);
  registry.bind("start_url_import_command", start_url_import_command);
  registry.bind("fetch_url_title_command",
                [](CommandContext& ctx) -> CommandResult { return fetch_url_title(ctx.args.text("url")); });
  registry.bind("is_import_in_progress_command",
                [](CommandContext&) -> CommandResult { return Json(IMPORT_IN_PROGRESS.load()); });
  registry.bind("cancel_import_command", cancel_import_command);
  registry.bind("start_retranscription_command", start_retranscription_command);
  registry.bind("cancel_retranscription_command", cancel_retranscription_command);
  registry.bind("is_retranscription_in_progress_command",
                [](CommandContext&) -> CommandResult { return Json(RETRANSCRIPTION_IN_PROGRESS.load()); });
}

}  // namespace audio::import
