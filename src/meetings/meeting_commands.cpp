/*
 * Connects the interface's calls on meetings to their handlers by binding each handler to a name
 * in the registry the caller passes in.
 */
#include "app/command.h"
#include "meetings/meeting_command_bodies.h"

namespace api {

void register_meeting_commands(app::CommandRegistry& registry) {
  // The string is the name the handler is registered under, separate from the C++ function's own
  // name. Renaming a function leaves the command as it was, while editing the string changes the
  // command. A handler newly declared in the bodies header needs its own line here.
  registry.bind("api_get_meetings", api_get_meetings);
  registry.bind("api_get_meeting", api_get_meeting);
  registry.bind("api_get_meeting_metadata", api_get_meeting_metadata);
  registry.bind("api_get_meeting_transcripts", api_get_meeting_transcripts);
  registry.bind("api_save_transcript", api_save_transcript);
  registry.bind("api_search_transcripts", api_search_transcripts);
  registry.bind("api_save_meeting_title", api_save_meeting_title);
  registry.bind("api_set_meeting_participants", api_set_meeting_participants);
  registry.bind("api_set_meeting_calendar_event", api_set_meeting_calendar_event);
  registry.bind("api_update_transcript_text", api_update_transcript_text);
  registry.bind("api_rename_meeting_speaker", api_rename_meeting_speaker);
  registry.bind("api_update_transcript_speakers", api_update_transcript_speakers);
  registry.bind("api_get_meeting_notes", api_get_meeting_notes);
  registry.bind("api_save_meeting_notes", api_save_meeting_notes);
  registry.bind("api_delete_meeting", api_delete_meeting);
  registry.bind("open_meeting_folder", open_meeting_folder);
  registry.bind("api_render_pdf", api_render_pdf);
}

}  // namespace api
