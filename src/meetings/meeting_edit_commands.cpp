/*
 * Carries out edits to stored meetings, their transcripts and notes, and opens a meeting's folder.
 * The handlers take their arguments from the context, log the call, run a repository operation on
 * the application's registered database pool, and turn a failure into an error text for the
 * caller. They keep no state between calls and do not call one another. The pool is dereferenced
 * straight away, so the database has to be registered before a handler runs.
 */
#include <fmt/format.h>

#include <filesystem>

#include "app/app_handle.h"
#include "core/log.h"
#include "database/manager.h"
#include "database/repositories/meeting_notes_repository.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "meetings/log_target.h"
#include "meetings/meeting_command_bodies.h"
#include "platform/launcher/launcher.h"

namespace api {
using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::MeetingNotesRepository;
using database::repositories::MeetingsRepository;
using database::repositories::TranscriptsRepository;
using detail::kLogTarget;

CommandResult api_save_meeting_title(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_save_meeting_title called for meeting_id: {}", id);
  auto changed =
      MeetingsRepository::update_meeting_title(*database::registered_pool(ctx.app), id, ctx.args.text("title"));
  // The result has two layers: an error when the update itself failed, and inside a success a flag
  // that tells whether a meeting was changed.
  if (!changed) {
    core::log::error(kLogTarget, "Failed to update meeting {}", changed.error().text());
    return std::unexpected(fmt::format("Failed to update meeting: {}", changed.error().text()));
  }
  // An update that matched no meeting is not a database error, so it needs a reply of its own;
  // without this test the caller would be told that the title was saved.
  if (!*changed) {
    core::log::error(kLogTarget, "No meeting found with id {}", id);
    return std::unexpected(fmt::format("No meeting found with id {}", id));
  }
  core::log::info(kLogTarget, "Successfully saved meeting title");
  return Json{{"message", "Meeting title saved successfully"}};
}

CommandResult api_set_meeting_participants(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  const std::vector<std::string> names = ctx.args.strings("participants");
  // Logs how many names came in, not the names themselves.
  core::log::info(kLogTarget, "api_set_meeting_participants called for meeting_id: {} ({} names)", id, names.size());
  if (auto saved = MeetingsRepository::set_participants(*database::registered_pool(ctx.app), id, names); !saved) {
    core::log::error(kLogTarget, "Failed to save participants for {}: {}", id, saved.error().text());
    return std::unexpected(fmt::format("Failed to save participants: {}", saved.error().text()));
  }
  return Json{{"message", "Participants saved successfully"}};
}

CommandResult api_set_meeting_calendar_event(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_set_meeting_calendar_event called for meeting_id: {}", id);
  // One pool serves both writes below. The link is written only after the event key has been
  // saved, so an error about the link tells the caller that the key went through.
  auto pool = database::registered_pool(ctx.app);
  // Two statements, each with its own time: a failing link leaves the event key already written.
  if (auto saved = MeetingsRepository::set_calendar_event_key(*pool, id, ctx.args.opt_text("eventKey")); !saved) {
    core::log::error(kLogTarget, "Failed to save calendar event for {}: {}", id, saved.error().text());
    return std::unexpected(fmt::format("Failed to save calendar event: {}", saved.error().text()));
  }
  // Runs whether or not a link was given: the optional argument goes to the repository as it is,
  // and what an absent one means is settled there.
  if (auto saved = MeetingsRepository::set_meeting_link(*pool, id, ctx.args.opt_text("meetingLink")); !saved) {
    core::log::error(kLogTarget, "Failed to save meeting link for {}: {}", id, saved.error().text());
    return std::unexpected(fmt::format("Failed to save meeting link: {}", saved.error().text()));
  }
  // Null is the reply of a success that has nothing to tell; failures travel as unexpected values
  // instead.
  return nullptr;
}

CommandResult api_update_transcript_text(CommandContext& ctx) {
  const std::string& id = ctx.args.text("transcriptId");
  // The log carries the segment's id but not its new text.
  core::log::info(kLogTarget, "api_update_transcript_text called for transcript_id: {}", id);
  if (auto saved = TranscriptsRepository::update_transcript_text(*database::registered_pool(ctx.app), id,
                                                                 ctx.args.text("newText"));
      !saved)
    return std::unexpected(fmt::format("Failed to update transcript: {}", saved.error().text()));
  return nullptr;
}

CommandResult api_rename_meeting_speaker(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_rename_meeting_speaker called for meeting_id: {}", id);
  auto renamed = MeetingsRepository::rename_speaker(*database::registered_pool(ctx.app), id, ctx.args.text("oldLabel"),
                                                    ctx.args.text("newLabel"));
  if (!renamed) return std::unexpected(fmt::format("Failed to rename speaker: {}", renamed.error().text()));
  // The reply is the repository's own value and not a message object as for the title, so a change
  // of its type there changes what the interface receives.
  return Json(*renamed);
}

CommandResult api_update_transcript_speakers(CommandContext& ctx) {
  // The pairs go to the repository in a single call, so a failure yields one error for the whole
  // batch and does not say here which pair caused it.
  const auto updates = ctx.args.string_pairs("updates");
  core::log::info(kLogTarget, "api_update_transcript_speakers called with {} updates", updates.size());
  auto changed = TranscriptsRepository::update_transcript_speakers(*database::registered_pool(ctx.app), updates);
  if (!changed) return std::unexpected(fmt::format("Failed to update transcript speakers: {}", changed.error().text()));
  return Json(*changed);
}

CommandResult api_get_meeting_notes(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_get_meeting_notes called for meeting_id: {}", id);
  auto notes = MeetingNotesRepository::get_notes(*database::registered_pool(ctx.app), id);
  if (!notes) return std::unexpected(fmt::format("Failed to get meeting notes: {}", notes.error().text()));
  // A meeting without notes is a success with null, which the interface can tell from the error of
  // a failed read above. The test also has to come before the second dereference below.
  if (!*notes) return nullptr;
  return Json(to_json(**notes));
}

CommandResult api_save_meeting_notes(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_save_meeting_notes called for meeting_id: {}", id);
  // The Markdown is handed over as received; nothing here trims it or treats an empty text
  // differently.
  if (auto saved =
          MeetingNotesRepository::save_notes(*database::registered_pool(ctx.app), id, ctx.args.text("notesMarkdown"));
      !saved)
    return std::unexpected(fmt::format("Failed to save meeting notes: {}", saved.error().text()));
  return nullptr;
}

CommandResult api_delete_meeting(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_delete_meeting called for meeting_id: {}", id);
  auto deleted = MeetingsRepository::delete_meeting(*database::registered_pool(ctx.app), id);
  // A failed deletion and one that found nothing are kept apart: the first is logged as an error
  // with the database's text, the second only as a warning.
  if (!deleted) {
    core::log::error(kLogTarget, "Error deleting meeting {}: {}", id, deleted.error().text());
    return std::unexpected(fmt::format("Failed to delete meeting: {}", deleted.error().text()));
  }
  // Reached when the statement ran but reported no meeting deleted. The caller still gets an
  // error, so asking to delete an unknown id does not look like a success.
  if (!*deleted) {
    core::log::warn(kLogTarget, "Meeting not found or already deleted: {}", id);
    return std::unexpected(fmt::format("Meeting not found or could not be deleted: {}", id));
  }
  core::log::info(kLogTarget, "Successfully deleted meeting {}", id);
  return Json{{"message", "Meeting deleted successfully"}, {"status", "success"}};
}

CommandResult open_meeting_folder(CommandContext& ctx) {
  namespace fs = std::filesystem;
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "open_meeting_folder called for meeting_id: {}", id);
  // The repository refuses a blank id; no meeting row can carry one, so it is simply not found.
  std::optional<database::repositories::MeetingModel> meeting;
  if (!database::repositories::is_blank(id)) {
    auto found = MeetingsRepository::get_meeting_metadata(*database::registered_pool(ctx.app), id);
    if (!found) return std::unexpected(fmt::format("Database error: {}", found.error().text()));
    // The value moved out may itself be empty when no row has the id, so a blank id and an unknown
    // one meet at the same test below and get the same answer.
    meeting = std::move(*found);
  }
  if (!meeting) {
    core::log::warn(kLogTarget, "Meeting not found: {}", id);
    return std::unexpected("Meeting not found");
  }
  // A stored meeting may have no folder path, which gets its own message; the reference taken
  // below needs a path to be there.
  if (!meeting->folder_path) {
    core::log::warn(kLogTarget, "Meeting {} has no folder_path set", id);
    return std::unexpected("Recording folder path not available for this meeting");
  }
  // Refers into `meeting`, which lives until the function returns, so no copy is needed.
  const std::string& stored = *meeting->folder_path;
  core::log::info(kLogTarget, "Opening meeting folder: {}", stored);
  std::error_code ec;
  // The overload with an error code does not throw. A missing path comes back as a status that
  // fs::exists turns into false, so `ec` is not read.
  const auto status = fs::status(fs::path(stored), ec);
  if (!fs::exists(status)) {
    core::log::warn(kLogTarget, "Folder path does not exist: {}", stored);
    return std::unexpected(fmt::format("Recording folder not found: {}", stored));
  }
  // A path that names a file (a meeting saved with its recording's path) opens the folder that holds it;
  // the launcher would otherwise open the file in its own application.
  const std::string folder = fs::is_directory(status) ? stored : fs::path(stored).parent_path().string();
  // The launcher is taken from the application's states and used at once, so it must be registered
  // before this command runs. It gets the folder worked out above: for a stored "/a/b/talk.wav"
  // that is a file, it opens "/a/b".
  if (auto opened = ctx.app.states().get<platform::launcher::Launcher>()->open_path(folder); !opened)
    return std::unexpected(fmt::format("Failed to open folder: {}", opened.error()));
  core::log::info(kLogTarget, "Successfully opened folder: {}", folder);
  return nullptr;
}

}  // namespace api
