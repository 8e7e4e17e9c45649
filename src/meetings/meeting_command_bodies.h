#pragma once

#include "app/command.h"

// The interface's commands on stored meetings: list and read, save a finished recording, search, edit
// attributes, segments and notes, delete, open the folder. Each runs on the database of the registered
// AppState (the dispatcher refuses the call before it is registered).
namespace api {

app::CommandResult api_get_meetings(app::CommandContext& ctx);
app::CommandResult api_get_meeting(app::CommandContext& ctx);
app::CommandResult api_get_meeting_metadata(app::CommandContext& ctx);
app::CommandResult api_get_meeting_transcripts(app::CommandContext& ctx);
app::CommandResult api_save_transcript(app::CommandContext& ctx);
app::CommandResult api_search_transcripts(app::CommandContext& ctx);

app::CommandResult api_save_meeting_title(app::CommandContext& ctx);
app::CommandResult api_set_meeting_participants(app::CommandContext& ctx);
app::CommandResult api_set_meeting_calendar_event(app::CommandContext& ctx);
app::CommandResult api_update_transcript_text(app::CommandContext& ctx);
app::CommandResult api_rename_meeting_speaker(app::CommandContext& ctx);
app::CommandResult api_update_transcript_speakers(app::CommandContext& ctx);
app::CommandResult api_get_meeting_notes(app::CommandContext& ctx);
app::CommandResult api_save_meeting_notes(app::CommandContext& ctx);
app::CommandResult api_delete_meeting(app::CommandContext& ctx);
// Sets the interface's export blocks (meetings/pdf_document.h) as a PDF: {"pdf": bytes, "unprintable": [characters
// no installed font draws]}. Needs no database.
app::CommandResult api_render_pdf(app::CommandContext& ctx);
// Hands the meeting's folder to the launcher (platform/launcher) registered in the state registry.
app::CommandResult open_meeting_folder(app::CommandContext& ctx);

}  // namespace api
