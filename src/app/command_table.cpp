/*
 * Holds the fixed list of commands the interface can call and finds one by name. A row joins a
 * command's name to a group number, a synchronous or asynchronous mode and a span of argument
 * specs, which sit in constexpr arrays defined ahead of the rows. take_args walks a row's span in
 * order and asks expected_name how to word the refusal of a null. Lookup goes through a sorted
 * list of pointers built on first use, while the table itself keeps its written order.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace app {
namespace {

using T = ArgType;
// A body in a row marked S has to return its answer itself: take_answer is set for asynchronous
// commands only, so defer() is not open to it.
constexpr Mode S = Mode::synchronous;
// Bodies in rows marked A run on the blocking pool, where they may wait or hand the answer on
// through defer().
constexpr Mode A = Mode::asynchronous;
// With an empty span the loop in take_args never runs, so the payload is not looked at and the
// body gets an empty Args, whatever was sent.
constexpr std::span<const ArgSpec> kNone{};

// Payload arguments per command, in the order the bodies take them. Where the interface only says
// "integer" or "number", the width follows what the value means:
//   u32: sampleRate (Hz), numSpeakers (speaker count)
//   u64: maxWorkers, memoryBudgetMb (sizes of the parallel processor)
//   i64: limit, offset (transcript pages), daysBack, daysAhead (clamped by the body)
//   i32: chunkSize, overlap (stored as 32-bit columns), maxTokens (a signed count, so -1 meets the
//        body's own refusal)
//   f32: temperature, topP, threshold (model parameters); f64: chunkDurationMs
//   numbers: audioData, 32-bit float samples

// 1: Application shell and command dispatch
constexpr ArgSpec k_read_audio_file[] = {{"filePath", T::text}};
// An entry reads as key, type, optional, record name. With only a key and a type the argument is
// required. The order of entries decides which fault is reported first: with both keys missing
// here, the message names filePath.
constexpr ArgSpec k_save_transcript[] = {{"filePath", T::text}, {"content", T::text}};
// contents is a JSON array of numbers such as [72, 105], each element checked by read_u8. Sending
// the whole call as a bytes payload does not work, because such a payload has no keys to look up.
constexpr ArgSpec k_write_file_to_path[] = {{"path", T::text}, {"contents", T::bytes}};
constexpr ArgSpec k_set_language_preference[] = {{"language", T::text}};
constexpr ArgSpec k_set_ui_locale[] = {{"locale", T::text}};
constexpr ArgSpec k_open_system_settings[] = {{"preferencePane", T::text}};

// 2: Database
constexpr ArgSpec k_import_and_initialize_database[] = {{"legacyDbPath", T::text}};
constexpr ArgSpec k_check_homebrew_database[] = {{"path", T::text}};
constexpr ArgSpec k_detect_legacy_database[] = {{"selectedPath", T::text}};

// 3: Settings and onboarding
constexpr ArgSpec k_complete_onboarding[] = {
    {"model", T::text}, {"hosted", T::boolean, true}, {"dictationOnly", T::boolean, true}};
// The third place has to be written out as false because the record name comes fourth. That name
// is looked up among the readers added with bind_record and must match letter for letter; with no
// match, take_args checks only that the value is an object.
constexpr ArgSpec k_save_onboarding_status_cmd[] = {{"status", T::record, false, "OnboardingStatus"}};
// An optional argument may stand between required ones, since arguments are found by key and not
// by position.
constexpr ArgSpec k_api_test_custom_openai_connection[] = {
    {"endpoint", T::text}, {"apiKey", T::text, true}, {"model", T::text}};
// The three model parameters are independent of each other. One that is left out or null gives the
// body no value instead of 0, so a temperature of 0 can still be told from no temperature.
constexpr ArgSpec k_api_save_custom_openai_config[] = {
    {"endpoint", T::text},       {"apiKey", T::text, true},     {"model", T::text},
    {"maxTokens", T::i32, true}, {"temperature", T::f32, true}, {"topP", T::f32, true}};
constexpr ArgSpec k_open_external_url[] = {{"url", T::text}};
// An empty object, a payload that is not an object and an authToken of null all pass here, each
// giving an empty Args. A bytes payload still fails, because that test comes before the one for
// optional arguments.
constexpr ArgSpec k_test_backend_connection[] = {{"authToken", T::text, true}};
constexpr ArgSpec k_api_save_summary_language[] = {{"language", T::text}};
// The list has to be sent even when it is empty: [] passes, while a missing key or null is
// refused.
constexpr ArgSpec k_api_save_custom_vocabulary[] = {{"terms", T::strings}};
// Only endpoint is required, whereas the OpenAI configuration above also requires model. An empty
// string counts as a value, so the body can tell an apiKey of "" from one that was left out.
constexpr ArgSpec k_api_save_custom_transcript_config[] = {
    {"endpoint", T::text}, {"apiKey", T::text, true}, {"model", T::text, true}, {"protocol", T::text, true}};
// Optional means the key may be missing or null, not that its type is free: an authToken sent as a
// number fails the whole call.
constexpr ArgSpec k_api_get_transcript_api_key[] = {{"provider", T::text}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_save_transcript_config[] = {
    {"provider", T::text}, {"model", T::text}, {"apiKey", T::text, true}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_get_transcript_config[] = {{"authToken", T::text, true}};
constexpr ArgSpec k_api_get_api_key[] = {{"provider", T::text}, {"authToken", T::text, true}};
// Checking stops at the first fault. A payload holding only model is refused for the missing
// provider, and whisperModel is not mentioned until provider is there.
constexpr ArgSpec k_api_save_model_config[] = {{"provider", T::text},
                                               {"model", T::text},
                                               {"whisperModel", T::text},
                                               {"apiKey", T::text, true},
                                               {"ollamaEndpoint", T::text, true},
                                               {"authToken", T::text, true}};
constexpr ArgSpec k_api_get_model_config[] = {{"authToken", T::text, true}};
constexpr ArgSpec k_api_update_profile[] = {
    {"email", T::text}, {"company", T::text}, {"position", T::text}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_save_profile[] = {{"id", T::text}, {"email", T::text}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_get_profile[] = {{"email", T::text}, {"authToken", T::text, true}};

// 4: Recording preferences and storage
constexpr ArgSpec k_set_audio_backend[] = {{"backend", T::text}};
constexpr ArgSpec k_set_recordings_folder[] = {{"folder", T::text}};
// The record name has two uses: it selects the reader, and it words the refusal of a null, which
// then says that struct RecordingPreferences was expected.
constexpr ArgSpec k_set_recording_preferences[] = {{"preferences", T::record, false, "RecordingPreferences"}};
constexpr ArgSpec k_has_audio_checkpoints[] = {{"meetingFolder", T::text}};
constexpr ArgSpec k_cleanup_checkpoints[] = {{"meetingFolder", T::text}};
// The rate is stored as an unsigned number. Args::integer returns it widened to 64 bits, where
// every u32 value fits.
constexpr ArgSpec k_recover_audio_from_checkpoints[] = {{"meetingFolder", T::text}, {"sampleRate", T::u32}};

// 5: Audio capture and processing
constexpr ArgSpec k_start_audio_level_monitoring[] = {{"deviceNames", T::strings}};
// Only the type is checked, as with the other ids in this table. An empty or unknown meetingId
// passes and is left for the body to deal with.
constexpr ArgSpec k_source_check_meeting[] = {{"meetingId", T::text}};

// 6: Whisper engine
constexpr ArgSpec k_prepare_audio_chunks[] = {
    {"audioData", T::numbers}, {"sampleRate", T::u32}, {"chunkDurationMs", T::f64, true}};
// The chunks are declared as plain JSON, so only the outer array is checked. A chunk that lacks a
// field, or is not even an object, gets as far as the body.
constexpr ArgSpec k_start_parallel_processing[] = {{"audioChunks", T::json_array}, {"modelName", T::text}};
// When neither size is sent, opt_integer gives nullopt for both, and picking a default falls to
// the body.
constexpr ArgSpec k_initialize_parallel_processor[] = {{"maxWorkers", T::u64, true}, {"memoryBudgetMb", T::u64, true}};
constexpr ArgSpec k_whisper_delete_corrupted_model[] = {{"modelName", T::text}};
constexpr ArgSpec k_whisper_cancel_download[] = {{"modelName", T::text}};
constexpr ArgSpec k_whisper_download_model[] = {{"modelName", T::text}};
// The samples stay a JSON array in Args, and Args::numbers copies them out as doubles of eight
// bytes. At 16000 samples a second, one minute makes 960000 elements and 7680000 bytes for that
// copy alone.
constexpr ArgSpec k_whisper_transcribe_audio[] = {{"audioData", T::numbers}};
constexpr ArgSpec k_whisper_load_model[] = {{"modelName", T::text}};
// A missing context and a null one look the same to the body, but an empty string arrives as a
// text of length 0.
constexpr ArgSpec k_transcription_set_context_bias[] = {{"context", T::text, true}};

// 7: Parakeet and Canary engine
constexpr ArgSpec k_parakeet_delete_corrupted_model[] = {{"modelName", T::text}};
constexpr ArgSpec k_parakeet_cancel_download[] = {{"modelName", T::text}};
constexpr ArgSpec k_parakeet_retry_download[] = {{"modelName", T::text}};
constexpr ArgSpec k_parakeet_download_model[] = {{"modelName", T::text}};
// Same key and type as whisper_transcribe_audio, so one payload fits both commands.
constexpr ArgSpec k_parakeet_transcribe_audio[] = {{"audioData", T::numbers}};
constexpr ArgSpec k_parakeet_load_model[] = {{"modelName", T::text}};

// 9: Notifications
constexpr ArgSpec k_set_notification_consent[] = {{"consent", T::boolean}};
// The wanted state has to be stated in each call; leaving enabled out is refused and does not act
// as a toggle.
constexpr ArgSpec k_set_manual_dnd[] = {{"enabled", T::boolean}};
constexpr ArgSpec k_show_notification[] = {{"notification", T::record, false, "Notification"}};
// A reader takes the record by const reference and answers only with success or a fault text. The
// body therefore gets the object exactly as sent, through Args::json.
constexpr ArgSpec k_set_notification_settings[] = {{"settings", T::record, false, "NotificationSettings"}};

// 10: Recording control
constexpr ArgSpec k_start_recording[] = {
    {"micDeviceName", T::text, true}, {"systemDeviceName", T::text, true}, {"meetingName", T::text, true}};
// The key really is called args, so the payload nests: an object whose args key holds the
// RecordingArgs object. The record's fields placed at the top level are not found, and the call
// fails for the missing key.
constexpr ArgSpec k_stop_recording[] = {{"args", T::record, false, "RecordingArgs"}};
// Both devices are optional, so an empty object is a valid call and a body has to handle zero, one
// or two names.
constexpr ArgSpec k_start_recording_with_devices[] = {{"micDeviceName", T::text, true},
                                                      {"systemDeviceName", T::text, true}};
// The same three entries as k_start_recording. The arrays are independent, so changing one leaves
// the other command as it was.
constexpr ArgSpec k_start_recording_with_devices_and_meeting[] = {
    {"micDeviceName", T::text, true}, {"systemDeviceName", T::text, true}, {"meetingName", T::text, true}};
// deviceType is plain text, so any string passes here and telling the known kinds apart is the
// body's work.
constexpr ArgSpec k_attempt_device_reconnect[] = {{"deviceName", T::text}, {"deviceType", T::text}};
// Null and a missing key both reach the body as no value. The time itself is carried as text, and
// its format is not looked at here.
constexpr ArgSpec k_auto_stop_set_scheduled_end[] = {{"endTime", T::text, true}};

// 11: Meeting data commands
constexpr ArgSpec k_api_update_transcript_text[] = {{"transcriptId", T::text}, {"newText", T::text}};
constexpr ArgSpec k_api_save_meeting_notes[] = {{"meetingId", T::text}, {"notesMarkdown", T::text}};
constexpr ArgSpec k_api_get_meeting_notes[] = {{"meetingId", T::text}};
constexpr ArgSpec k_open_meeting_folder[] = {{"meetingId", T::text}};
// An empty transcripts array passes, and so do elements of any shape. folderPath and authToken add
// nothing to Args when left out.
constexpr ArgSpec k_api_save_transcript[] = {{"meetingTitle", T::text},
                                             {"transcripts", T::json_array},
                                             {"folderPath", T::text, true},
                                             {"authToken", T::text, true}};
// The two optional texts do not depend on each other: an eventKey can come without a meetingLink,
// and the reverse.
constexpr ArgSpec k_api_set_meeting_calendar_event[] = {
    {"meetingId", T::text}, {"eventKey", T::text, true}, {"meetingLink", T::text, true}};
// Args::strings returns an empty list for a missing key too, but participants is required, so a
// body that sees an empty list knows it was sent that way.
constexpr ArgSpec k_api_set_meeting_participants[] = {{"meetingId", T::text}, {"participants", T::strings}};
constexpr ArgSpec k_api_save_meeting_title[] = {
    {"meetingId", T::text}, {"title", T::text}, {"authToken", T::text, true}};
// Paging has no defaults here: both numbers must be sent. With 50 rows a page, the third page is
// limit 50 and offset 100. Being signed, the type can carry negative numbers, which take_args does
// not single out.
constexpr ArgSpec k_api_get_meeting_transcripts[] = {{"meetingId", T::text}, {"limit", T::i64}, {"offset", T::i64}};
constexpr ArgSpec k_api_get_meeting_metadata[] = {{"meetingId", T::text}};
constexpr ArgSpec k_api_get_meeting[] = {{"meetingId", T::text}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_delete_meeting[] = {{"meetingId", T::text}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_search_transcripts[] = {{"query", T::text}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_get_meetings[] = {{"authToken", T::text, true}};
// All three texts are required, but they are not compared: equal labels or an empty newLabel pass
// this check.
constexpr ArgSpec k_api_rename_meeting_speaker[] = {
    {"meetingId", T::text}, {"oldLabel", T::text}, {"newLabel", T::text}};
// The shape is an array of two-string arrays, such as [["a", "x"], ["b", "y"]]. Args::string_pairs
// keeps the order and any repeats, so two pairs with the same first text both reach the body.
constexpr ArgSpec k_api_update_transcript_speakers[] = {{"updates", T::string_pairs}};
// Blocks may be any JSON values, so their structure is not checked before the body reads them.
constexpr ArgSpec k_api_render_pdf[] = {{"blocks", T::json_array}};

// 12: Built-in language model
constexpr ArgSpec k_builtin_ai_is_model_ready[] = {{"modelName", T::text}, {"refresh", T::boolean, true}};
constexpr ArgSpec k_builtin_ai_delete_model[] = {{"modelName", T::text}};
constexpr ArgSpec k_builtin_ai_cancel_download[] = {{"modelName", T::text}};
constexpr ArgSpec k_builtin_ai_download_model[] = {{"modelName", T::text}};
constexpr ArgSpec k_builtin_ai_get_model_info[] = {{"modelName", T::text}};

// 13: Language-model providers
constexpr ArgSpec k_get_groq_models[] = {{"apiKey", T::text, true}};
constexpr ArgSpec k_get_anthropic_models[] = {{"apiKey", T::text, true}};
constexpr ArgSpec k_get_openai_models[] = {{"apiKey", T::text, true}};
// The Ollama commands take an optional endpoint where the Groq, Anthropic and OpenAI ones take an
// optional apiKey. Undeclared keys are ignored, so sending the wrong one raises no error and
// simply has no effect.
constexpr ArgSpec k_get_ollama_model_context[] = {{"modelName", T::text}, {"endpoint", T::text, true}};
constexpr ArgSpec k_delete_ollama_model[] = {{"modelName", T::text}, {"endpoint", T::text, true}};
constexpr ArgSpec k_pull_ollama_model[] = {{"modelName", T::text}, {"endpoint", T::text, true}};
constexpr ArgSpec k_get_ollama_models[] = {{"endpoint", T::text, true}};

// 14: Summaries and meeting insights
constexpr ArgSpec k_api_delete_custom_template[] = {{"templateId", T::text}};
// templateJson is JSON written inside a string. Sending the template as an object fails with the
// expected type given as a string, and the text is not parsed at this stage.
constexpr ArgSpec k_api_save_custom_template[] = {{"templateId", T::text}, {"templateJson", T::text}};
constexpr ArgSpec k_api_get_full_template[] = {{"templateId", T::text}};
constexpr ArgSpec k_api_save_last_template_id[] = {{"templateId", T::text}};
constexpr ArgSpec k_api_validate_template[] = {{"templateJson", T::text}};
constexpr ArgSpec k_api_get_template_details[] = {{"templateId", T::text}};
// model and modelName are two separate required texts; sending one does not stand in for the
// other.
constexpr ArgSpec k_api_extract_action_items[] = {
    {"meetingId", T::text}, {"model", T::text}, {"modelName", T::text}, {"language", T::text, true}};
constexpr ArgSpec k_api_delete_action_item[] = {{"id", T::text}};
// text and status have to be sent on every update, even when only the owner changes. A missing
// owner or dueDate and a null one look alike to the body.
constexpr ArgSpec k_api_update_action_item[] = {
    {"id", T::text}, {"text", T::text}, {"owner", T::text, true}, {"dueDate", T::text, true}, {"status", T::text}};
// Creation declares no status. One sent anyway is dropped, because only declared keys are copied
// into Args.
constexpr ArgSpec k_api_create_action_item[] = {
    {"meetingId", T::text}, {"text", T::text}, {"owner", T::text, true}, {"dueDate", T::text, true}};
constexpr ArgSpec k_api_get_all_action_items[] = {{"includeDone", T::boolean, true}};
constexpr ArgSpec k_api_get_action_items[] = {{"meetingId", T::text}};
constexpr ArgSpec k_api_draft_followup_email[] = {
    {"meetingId", T::text}, {"model", T::text}, {"modelName", T::text}, {"language", T::text, true}};
// When history is sent, each element goes to the ChatMessage reader and the first bad one fails
// the whole call. When it is left out, Args::json gives null and not an empty array, so the body
// has to allow for both.
constexpr ArgSpec k_api_ask_meeting[] = {{"meetingId", T::text},
                                         {"question", T::text},
                                         {"history", T::record_array, true, "ChatMessage"},
                                         {"model", T::text},
                                         {"modelName", T::text}};
constexpr ArgSpec k_api_cancel_summary[] = {{"meetingId", T::text}};
// summary has the one type for which a required argument may be null. A summary of null passes and
// the body reads null; leaving the key out is still refused as missing.
constexpr ArgSpec k_api_save_meeting_summary[] = {
    {"meetingId", T::text}, {"summary", T::json}, {"authToken", T::text, true}};
constexpr ArgSpec k_api_get_summary[] = {{"meetingId", T::text}, {"authToken", T::text, true}};
// Only text, model and modelName are required. chunkSize and overlap are checked one at a time, so
// an overlap larger than the chunk, say 500 against 100, is not noticed here.
constexpr ArgSpec k_api_process_transcript[] = {{"text", T::text},
                                                {"model", T::text},
                                                {"modelName", T::text},
                                                {"meetingId", T::text, true},
                                                {"chunkSize", T::i32, true},
                                                {"overlap", T::i32, true},
                                                {"customPrompt", T::text, true},
                                                {"templateId", T::text, true},
                                                {"language", T::text, true},
                                                {"authToken", T::text, true}};

// 15: Speaker diarization
constexpr ArgSpec k_diarization_run_for_meeting[] = {
    {"meetingId", T::text}, {"numSpeakers", T::u32, true}, {"threshold", T::f32, true}};
constexpr ArgSpec k_diarization_set_enabled[] = {{"enabled", T::boolean}};
// The diarization commands call this key modelId, while the Whisper and Parakeet ones use
// modelName. Keys are matched exactly, so the two names cannot be exchanged.
constexpr ArgSpec k_diarization_load_model[] = {{"modelId", T::text}};
constexpr ArgSpec k_diarization_delete_model[] = {{"modelId", T::text}};
constexpr ArgSpec k_diarization_cancel_download[] = {{"modelId", T::text}};
constexpr ArgSpec k_diarization_download_model[] = {{"modelId", T::text}};

// 16: Import and re-transcription
constexpr ArgSpec k_fetch_url_title_command[] = {{"url", T::text}};
// title is optional for an import from a URL but required for a file import, the next entry.
constexpr ArgSpec k_start_url_import_command[] = {{"url", T::text},
                                                  {"title", T::text, true},
                                                  {"language", T::text, true},
                                                  {"model", T::text, true},
                                                  {"provider", T::text, true}};
// Apart from sourcePath in place of url and the required title, this takes the same choices as the
// URL import: language, model and provider, each of which may be left out.
constexpr ArgSpec k_start_import_audio_command[] = {{"sourcePath", T::text},
                                                    {"title", T::text},
                                                    {"language", T::text, true},
                                                    {"model", T::text, true},
                                                    {"provider", T::text, true}};
constexpr ArgSpec k_validate_audio_file_command[] = {{"path", T::text}};
constexpr ArgSpec k_get_meeting_audio_path[] = {{"folderPath", T::text}};
// The folder's key is meetingFolderPath here, folderPath in get_meeting_audio_path and
// meetingFolder in the checkpoint commands. A caller that reuses one payload for another of these
// gets a missing key error.
constexpr ArgSpec k_start_retranscription_command[] = {{"meetingId", T::text},
                                                       {"meetingFolderPath", T::text},
                                                       {"language", T::text, true},
                                                       {"model", T::text, true},
                                                       {"provider", T::text, true}};

// 18: Dictation text, voice edit and store
constexpr ArgSpec k_dictation_save_settings[] = {{"settingsInput", T::record, false, "DictationSettings"}};
constexpr ArgSpec k_dictation_delete_replacement[] = {{"id", T::text}};
constexpr ArgSpec k_dictation_save_replacement[] = {{"heard", T::text}, {"corrected", T::text}};
// Restoring takes the whole entry back from the caller, not an id, so the caller must still hold
// the entry.
constexpr ArgSpec k_dictation_restore_history[] = {{"entry", T::record, false, "Entry"}};
// Unlike the other delete commands, this one accepts a call without an id, and a null id counts as
// none. What a missing id means is decided by the body, so a caller must not send null by mistake
// for one entry.
constexpr ArgSpec k_dictation_delete_history[] = {{"id", T::text, true}};
// restore is required and text is not. A call with restore false and no text still passes, so the
// body has to settle how the two go together.
constexpr ArgSpec k_dictation_edit_history[] = {{"id", T::text}, {"text", T::text, true}, {"restore", T::boolean}};

// 19: Dictation session and control
constexpr ArgSpec k_dictation_copy[] = {{"text", T::text}};

// 20: Account service and calendar
constexpr ArgSpec k_parvolen_sync_transcription[] = {{"appointmentId", T::text},
                                                     {"transcription", T::text, true},
                                                     {"summary", T::text, true},
                                                     {"actualStartAt", T::text, true},
                                                     {"actualEndAt", T::text, true}};
constexpr ArgSpec k_parvolen_set_auto_start[] = {{"enabled", T::boolean}};
// Each side of the range may be left out alone; the body then gets nullopt for that side and the
// number for the other.
constexpr ArgSpec k_parvolen_get_appointments_in_range[] = {{"daysBack", T::i64, true}, {"daysAhead", T::i64, true}};
// userIds must be sent, even as an empty array, while people may be missing. start and end are
// plain texts, so neither their format nor their order is checked here.
constexpr ArgSpec k_parvolen_get_calendar_events[] = {
    {"start", T::text}, {"end", T::text}, {"userIds", T::strings}, {"people", T::record_array, true, "CalendarPerson"}};
constexpr ArgSpec k_parvolen_connect[] = {{"apiKey", T::text}};

// 21: Workspace modules and search
constexpr ArgSpec k_parvolen_module_open_path[] = {{"module", T::record, false, "Module"}, {"path", T::text}};
// The query is required but may be empty, since only its type is tested.
constexpr ArgSpec k_parvolen_search_conversations[] = {{"query", T::text}};
constexpr ArgSpec k_parvolen_search_contacts[] = {{"query", T::text}};
constexpr ArgSpec k_parvolen_module_set_theme[] = {{"dark", T::boolean}};
// module is checked before bounds, so when both are wrong the message speaks only of module.
constexpr ArgSpec k_parvolen_module_set_bounds[] = {{"module", T::record, false, "Module"},
                                                    {"bounds", T::record, false, "Bounds"}};
// The same two records as parvolen_module_set_bounds, looked up under the same names, so a change
// to either reader affects both commands.
constexpr ArgSpec k_parvolen_module_show[] = {{"module", T::record, false, "Module"},
                                              {"bounds", T::record, false, "Bounds"}};

// 22: Webhooks
constexpr ArgSpec k_webhook_dispatch_meeting[] = {
    {"meetingId", T::text}, {"parvolen", T::record, true, "ParvolenContext"}, {"onlyAutoSend", T::boolean, true}};
// Testing and saving share the WebhookEndpoint reader, so an endpoint accepted by one is accepted
// by the other as far as arguments go.
constexpr ArgSpec k_webhook_test[] = {{"endpoint", T::record, false, "WebhookEndpoint"}};
// Deleting takes the id as text under endpointId, not the endpoint record.
constexpr ArgSpec k_webhook_delete[] = {{"endpointId", T::text}};
constexpr ArgSpec k_webhook_save[] = {{"endpoint", T::record, false, "WebhookEndpoint"}};

// The group number matches the heading over the rows. It skips 8 and 17, so it must not be used as
// an index or a count. Rows may stand in any order as far as lookup goes, but a new one needs a
// name no other row has, a length within the two limits below and a raised row count. The spans
// point at the arrays above, which have static storage and so stay valid for the whole run.
constexpr CommandSpec kCommands[] = {
    // 1: Application shell and command dispatch
    {"get_transcription_status", 1, S, kNone},
    {"read_audio_file", 1, A, k_read_audio_file},
    {"save_transcript", 1, A, k_save_transcript},
    {"write_file_to_path", 1, A, k_write_file_to_path},
    {"set_language_preference", 1, A, k_set_language_preference},
    {"set_ui_locale", 1, A, k_set_ui_locale},
    {"open_system_settings", 1, A, k_open_system_settings},
    {"toggle_console", 1, S, kNone},
    {"hide_console", 1, S, kNone},
    {"show_console", 1, S, kNone},

    // 2: Database
    {"open_database_folder", 2, A, kNone},
    {"get_database_directory", 2, A, kNone},
    {"initialize_fresh_database", 2, A, kNone},
    {"import_and_initialize_database", 2, A, k_import_and_initialize_database},
    {"check_homebrew_database", 2, A, k_check_homebrew_database},
    {"check_default_legacy_database", 2, A, kNone},
    {"detect_legacy_database", 2, A, k_detect_legacy_database},
    {"select_legacy_database_path", 2, A, kNone},
    {"check_first_launch", 2, A, kNone},

    // 3: Settings and onboarding
    {"complete_onboarding", 3, A, k_complete_onboarding, true},
    {"reset_onboarding_status_cmd", 3, A, kNone},
    {"save_onboarding_status_cmd", 3, A, k_save_onboarding_status_cmd},
    {"get_onboarding_status", 3, A, kNone},
    {"api_test_custom_openai_connection", 3, A, k_api_test_custom_openai_connection},
    {"api_get_custom_openai_config", 3, A, kNone, true},
    {"api_save_custom_openai_config", 3, A, k_api_save_custom_openai_config, true},
    {"open_external_url", 3, A, k_open_external_url},
    {"debug_backend_connection", 3, A, kNone},
    {"test_backend_connection", 3, A, k_test_backend_connection},
    {"api_save_summary_language", 3, A, k_api_save_summary_language, true},
    {"api_save_custom_vocabulary", 3, A, k_api_save_custom_vocabulary, true},
    {"api_get_custom_vocabulary", 3, A, kNone, true},
    {"api_get_summary_language", 3, A, kNone, true},
    {"api_get_custom_transcript_config", 3, A, kNone, true},
    {"api_save_custom_transcript_config", 3, A, k_api_save_custom_transcript_config, true},
    {"api_get_transcript_api_key", 3, A, k_api_get_transcript_api_key, true},
    {"api_save_transcript_config", 3, A, k_api_save_transcript_config, true},
    {"api_get_transcript_config", 3, A, k_api_get_transcript_config, true},
    {"api_get_api_key", 3, A, k_api_get_api_key, true},
    {"api_save_model_config", 3, A, k_api_save_model_config, true},
    {"api_get_model_config", 3, A, k_api_get_model_config, true},
    {"api_update_profile", 3, A, k_api_update_profile},
    {"api_save_profile", 3, A, k_api_save_profile},
    {"api_get_profile", 3, A, k_api_get_profile},

    // 4: Recording preferences and storage
    {"get_audio_backend_info", 4, A, kNone},
    {"set_audio_backend", 4, A, k_set_audio_backend},
    {"get_current_audio_backend", 4, A, kNone},
    {"get_available_audio_backends", 4, A, kNone},
    {"select_recording_folder", 4, A, kNone},
    {"open_recordings_folder", 4, A, kNone},
    {"get_default_recordings_folder_path", 4, A, kNone},
    {"set_recordings_folder", 4, A, k_set_recordings_folder},
    {"set_recording_preferences", 4, A, k_set_recording_preferences},
    {"get_recording_preferences", 4, A, kNone},
    {"has_audio_checkpoints", 4, A, k_has_audio_checkpoints},
    {"cleanup_checkpoints", 4, A, k_cleanup_checkpoints},
    {"recover_audio_from_checkpoints", 4, A, k_recover_audio_from_checkpoints},

    // 5: Audio capture and processing
    {"get_audio_devices", 5, A, kNone},
    {"trigger_microphone_permission", 5, A, kNone},
    {"start_audio_level_monitoring", 5, A, k_start_audio_level_monitoring},
    {"stop_audio_level_monitoring", 5, A, kNone},
    {"is_audio_level_monitoring", 5, A, kNone},
    {"trigger_system_audio_permission_command", 5, A, kNone},
    {"request_screen_recording_permission_command", 5, A, kNone},
    {"check_screen_recording_permission_command", 5, A, kNone},
    {"check_system_audio_permissions_command", 5, A, kNone},
    {"list_system_audio_devices_command", 5, A, kNone},
    {"start_system_audio_capture_command", 5, A, kNone},
    {"source_check_meeting", 5, A, k_source_check_meeting, true},
    {"get_active_audio_output", 5, A, kNone},
    {"echo_cancellation_supported", 5, S, kNone},

    // 6: Whisper engine
    {"open_models_folder", 6, A, kNone},
    {"test_parallel_processing_setup", 6, A, kNone},
    {"prepare_audio_chunks", 6, A, k_prepare_audio_chunks},
    {"calculate_optimal_workers", 6, A, kNone},
    {"check_resource_constraints", 6, A, kNone},
    {"get_system_resources", 6, A, kNone},
    {"get_parallel_processing_status", 6, A, kNone},
    {"stop_parallel_processing", 6, A, kNone},
    {"resume_parallel_processing", 6, A, kNone},
    {"pause_parallel_processing", 6, A, kNone},
    {"start_parallel_processing", 6, A, k_start_parallel_processing},
    {"initialize_parallel_processor", 6, A, k_initialize_parallel_processor},
    {"whisper_delete_corrupted_model", 6, A, k_whisper_delete_corrupted_model},
    {"whisper_cancel_download", 6, A, k_whisper_cancel_download},
    {"whisper_download_model", 6, A, k_whisper_download_model},
    {"whisper_get_models_directory", 6, A, kNone},
    {"whisper_transcribe_audio", 6, A, k_whisper_transcribe_audio},
    {"whisper_validate_model_ready", 6, A, kNone},
    {"whisper_has_available_models", 6, A, kNone},
    {"whisper_is_model_loaded", 6, A, kNone},
    {"whisper_get_current_model", 6, A, kNone},
    {"whisper_load_model", 6, A, k_whisper_load_model},
    {"whisper_get_available_models", 6, A, kNone},
    {"transcription_set_context_bias", 6, A, k_transcription_set_context_bias},
    {"whisper_init", 6, A, kNone},

    // 7: Parakeet and Canary engine
    {"open_parakeet_models_folder", 7, A, kNone},
    {"parakeet_delete_corrupted_model", 7, A, k_parakeet_delete_corrupted_model},
    {"parakeet_cancel_download", 7, A, k_parakeet_cancel_download},
    {"parakeet_retry_download", 7, A, k_parakeet_retry_download},
    {"parakeet_download_model", 7, A, k_parakeet_download_model},
    {"parakeet_get_models_directory", 7, A, kNone},
    {"parakeet_transcribe_audio", 7, A, k_parakeet_transcribe_audio},
    {"parakeet_validate_model_ready", 7, A, kNone},
    {"parakeet_has_available_models", 7, A, kNone},
    {"parakeet_is_model_loaded", 7, A, kNone},
    {"parakeet_get_current_model", 7, A, kNone},
    {"parakeet_load_model", 7, A, k_parakeet_load_model},
    {"parakeet_get_available_models", 7, A, kNone},
    {"parakeet_init", 7, A, kNone},

    // 9: Notifications
    {"get_notification_stats", 9, A, kNone},
    {"test_notification_with_auto_consent", 9, A, kNone},
    {"initialize_notification_manager_manual", 9, A, kNone},
    {"is_notification_system_ready", 9, A, kNone},
    {"clear_notifications", 9, A, kNone},
    {"set_notification_consent", 9, A, k_set_notification_consent},
    {"set_manual_dnd", 9, A, k_set_manual_dnd},
    {"get_system_dnd_status", 9, A, kNone},
    {"is_dnd_active", 9, A, kNone},
    {"show_test_notification", 9, A, kNone},
    {"show_notification", 9, A, k_show_notification},
    {"request_notification_permission", 9, A, kNone},
    {"set_notification_settings", 9, A, k_set_notification_settings},
    {"get_notification_settings", 9, A, kNone},

    // 10: Recording control
    {"start_recording", 10, A, k_start_recording},
    {"stop_recording", 10, A, k_stop_recording},
    {"is_recording", 10, A, kNone},
    {"start_recording_with_devices", 10, A, k_start_recording_with_devices},
    {"start_recording_with_devices_and_meeting", 10, A, k_start_recording_with_devices_and_meeting},
    {"get_system_audio_monitoring_status", 10, A, kNone},
    {"stop_system_audio_monitoring", 10, A, kNone},
    {"start_system_audio_monitoring", 10, A, kNone},
    {"attempt_device_reconnect", 10, A, k_attempt_device_reconnect},
    {"get_reconnection_status", 10, A, kNone},
    {"poll_audio_device_events", 10, A, kNone},
    {"get_recording_meeting_name", 10, A, kNone},
    {"get_transcript_history", 10, A, kNone},
    {"get_meeting_folder_path", 10, A, kNone},
    {"get_recording_state", 10, A, kNone},
    {"auto_stop_set_scheduled_end", 10, A, k_auto_stop_set_scheduled_end},
    {"is_recording_paused", 10, A, kNone},
    {"resume_recording", 10, A, kNone},
    {"pause_recording", 10, A, kNone},

    // 11: Meeting data commands
    {"api_update_transcript_text", 11, A, k_api_update_transcript_text, true},
    {"api_save_meeting_notes", 11, A, k_api_save_meeting_notes, true},
    {"api_get_meeting_notes", 11, A, k_api_get_meeting_notes, true},
    {"open_meeting_folder", 11, A, k_open_meeting_folder, true},
    {"api_save_transcript", 11, A, k_api_save_transcript, true},
    {"api_set_meeting_calendar_event", 11, A, k_api_set_meeting_calendar_event, true},
    {"api_set_meeting_participants", 11, A, k_api_set_meeting_participants, true},
    {"api_save_meeting_title", 11, A, k_api_save_meeting_title, true},
    {"api_get_meeting_transcripts", 11, A, k_api_get_meeting_transcripts, true},
    {"api_get_meeting_metadata", 11, A, k_api_get_meeting_metadata, true},
    {"api_get_meeting", 11, A, k_api_get_meeting, true},
    {"api_delete_meeting", 11, A, k_api_delete_meeting, true},
    {"api_search_transcripts", 11, A, k_api_search_transcripts, true},
    {"api_get_meetings", 11, A, k_api_get_meetings, true},
    {"api_rename_meeting_speaker", 11, A, k_api_rename_meeting_speaker, true},
    {"api_update_transcript_speakers", 11, A, k_api_update_transcript_speakers, true},
    // The interface's PDF export: set by the core, whose fonts and shaping cover every script the desktop draws.
    {"api_render_pdf", 11, A, k_api_render_pdf},

    // 12: Built-in language model
    {"builtin_ai_get_recommended_model", 12, A, kNone},
    {"builtin_ai_get_available_summary_model", 12, A, kNone},
    {"builtin_ai_is_model_ready", 12, A, k_builtin_ai_is_model_ready},
    {"builtin_ai_delete_model", 12, A, k_builtin_ai_delete_model},
    {"builtin_ai_cancel_download", 12, A, k_builtin_ai_cancel_download},
    {"builtin_ai_download_model", 12, A, k_builtin_ai_download_model},
    {"builtin_ai_get_model_info", 12, A, k_builtin_ai_get_model_info},
    {"builtin_ai_list_models", 12, A, kNone},

    // 13: Language-model providers
    {"get_openrouter_models", 13, S, kNone},
    {"get_groq_models", 13, A, k_get_groq_models},
    {"get_anthropic_models", 13, A, k_get_anthropic_models},
    {"get_openai_models", 13, A, k_get_openai_models},
    {"get_ollama_model_context", 13, A, k_get_ollama_model_context},
    {"delete_ollama_model", 13, A, k_delete_ollama_model},
    {"pull_ollama_model", 13, A, k_pull_ollama_model},
    {"get_ollama_models", 13, A, k_get_ollama_models},

    // 14: Summaries and meeting insights
    {"api_delete_custom_template", 14, A, k_api_delete_custom_template},
    {"api_save_custom_template", 14, A, k_api_save_custom_template},
    {"api_get_full_template", 14, A, k_api_get_full_template},
    {"api_save_last_template_id", 14, A, k_api_save_last_template_id, true},
    {"api_get_last_template_id", 14, A, kNone, true},
    {"api_validate_template", 14, A, k_api_validate_template},
    {"api_get_template_details", 14, A, k_api_get_template_details},
    {"api_list_templates", 14, A, kNone},
    {"api_extract_action_items", 14, A, k_api_extract_action_items, true},
    {"api_delete_action_item", 14, A, k_api_delete_action_item, true},
    {"api_update_action_item", 14, A, k_api_update_action_item, true},
    {"api_create_action_item", 14, A, k_api_create_action_item, true},
    {"api_get_all_action_items", 14, A, k_api_get_all_action_items, true},
    {"api_get_action_items", 14, A, k_api_get_action_items, true},
    {"api_draft_followup_email", 14, A, k_api_draft_followup_email, true},
    {"api_ask_meeting", 14, A, k_api_ask_meeting, true},
    {"api_cancel_summary", 14, A, k_api_cancel_summary, true},
    {"api_save_meeting_summary", 14, A, k_api_save_meeting_summary, true},
    {"api_get_summary", 14, A, k_api_get_summary, true},
    {"api_process_transcript", 14, A, k_api_process_transcript, true},

    // 15: Speaker diarization
    {"diarization_run_for_meeting", 15, A, k_diarization_run_for_meeting, true},
    {"diarization_set_enabled", 15, A, k_diarization_set_enabled},
    {"diarization_is_enabled", 15, A, kNone},
    {"diarization_get_current_model", 15, A, kNone},
    {"diarization_unload_model", 15, A, kNone},
    {"diarization_load_model", 15, A, k_diarization_load_model},
    {"diarization_delete_model", 15, A, k_diarization_delete_model},
    {"diarization_cancel_download", 15, A, k_diarization_cancel_download},
    {"diarization_download_model", 15, A, k_diarization_download_model},
    {"diarization_get_models", 15, A, kNone},
    {"diarization_init", 15, A, kNone},

    // 16: Import and re-transcription
    {"fetch_url_title_command", 16, A, k_fetch_url_title_command},
    {"start_url_import_command", 16, A, k_start_url_import_command},
    {"is_import_in_progress_command", 16, A, kNone},
    {"cancel_import_command", 16, A, kNone},
    {"start_import_audio_command", 16, A, k_start_import_audio_command},
    {"validate_audio_file_command", 16, A, k_validate_audio_file_command},
    {"select_and_validate_audio_command", 16, A, kNone},
    {"get_meeting_audio_path", 16, A, k_get_meeting_audio_path},
    {"is_retranscription_in_progress_command", 16, A, kNone},
    {"cancel_retranscription_command", 16, A, kNone},
    {"start_retranscription_command", 16, A, k_start_retranscription_command},

    // 18: Dictation text, voice edit and store
    {"dictation_save_settings", 18, A, k_dictation_save_settings},
    {"dictation_get_settings", 18, A, kNone},
    {"dictation_delete_replacement", 18, A, k_dictation_delete_replacement},
    {"dictation_save_replacement", 18, A, k_dictation_save_replacement},
    {"dictation_restore_history", 18, A, k_dictation_restore_history},
    {"dictation_delete_history", 18, A, k_dictation_delete_history},
    {"dictation_edit_history", 18, A, k_dictation_edit_history},
    {"dictation_history", 18, A, kNone},

    // 19: Dictation session and control
    {"dictation_resume_shortcut", 19, A, kNone},
    {"dictation_suspend_shortcut", 19, A, kNone},
    {"dictation_request_permission", 19, A, kNone},
    {"dictation_has_permission", 19, A, kNone},
    {"dictation_cancel", 19, A, kNone},
    {"dictation_is_active", 19, A, kNone},
    {"dictation_toggle", 19, A, kNone},
    {"dictation_speech_settings", 19, A, kNone},
    {"dictation_capabilities", 19, A, kNone},
    {"dictation_dismiss", 19, A, kNone},
    {"dictation_copy", 19, A, k_dictation_copy},
    {"dictation_status", 19, A, kNone},

    // 20: Account service and calendar
    {"parvolen_sync_transcription", 20, A, k_parvolen_sync_transcription},
    {"parvolen_get_auto_start", 20, A, kNone},
    {"parvolen_set_auto_start", 20, A, k_parvolen_set_auto_start},
    {"parvolen_is_scheduler_running", 20, A, kNone},
    {"parvolen_stop_scheduler", 20, A, kNone},
    {"parvolen_start_scheduler", 20, A, kNone},
    {"parvolen_get_appointments_in_range", 20, A, k_parvolen_get_appointments_in_range},
    {"parvolen_refresh_appointments", 20, A, kNone},
    {"parvolen_get_todays_appointments", 20, A, kNone},
    {"parvolen_is_connected", 20, A, kNone},
    {"parvolen_get_status", 20, A, kNone},
    {"parvolen_disconnect", 20, A, kNone},
    {"parvolen_web_sign_in", 20, A, kNone},
    {"parvolen_get_calendar_scopes", 20, A, kNone},
    {"parvolen_get_calendar_events", 20, A, k_parvolen_get_calendar_events},
    {"parvolen_sign_in", 20, A, kNone},
    {"parvolen_cancel_sign_in", 20, A, kNone},
    {"parvolen_connect", 20, A, k_parvolen_connect},

    // 21: Workspace modules and search
    {"parvolen_module_open_path", 21, A, k_parvolen_module_open_path},
    {"parvolen_search_conversations", 21, A, k_parvolen_search_conversations},
    {"parvolen_search_contacts", 21, A, k_parvolen_search_contacts},
    {"parvolen_modules_prewarm", 21, A, kNone},
    {"parvolen_module_set_theme", 21, A, k_parvolen_module_set_theme},
    {"parvolen_module_badges", 21, A, kNone},
    {"parvolen_module_hide_all", 21, A, kNone},
    {"parvolen_module_set_bounds", 21, A, k_parvolen_module_set_bounds},
    {"parvolen_module_show", 21, A, k_parvolen_module_show},

    // 22: Webhooks
    {"webhook_availability", 22, A, kNone},
    {"webhook_dispatch_meeting", 22, A, k_webhook_dispatch_meeting, true},
    {"webhook_test", 22, A, k_webhook_test},
    {"webhook_delete", 22, A, k_webhook_delete},
    {"webhook_save", 22, A, k_webhook_save},
    {"webhook_list", 22, A, kNone},
};

// Stops the build when a row is added or dropped by accident; a deliberate change has to alter the
// number too. It counts rows only, so it says nothing about their names.
static_assert(std::size(kCommands) == 271);

// The length of the shortest names in the table, such as is_recording and whisper_init. A shorter
// new name needs this lowered.
constexpr std::size_t kShortestName = 12;
// The length of request_screen_recording_permission_command: 8 + 7 + 10 + 11 + 7 = 43. A longer
// new name needs this raised, or find_command answers null for a row that exists.
constexpr std::size_t kLongestName = 43;

// Built once: the table sorted by name for binary search.
const std::vector<const CommandSpec*>& by_name() {
  // C++ runs the initializer of a local static once, even when several threads arrive together, so
  // callers need no lock. Afterwards the list is only read.
  static const std::vector<const CommandSpec*> sorted = [] {
    std::vector<const CommandSpec*> out;
    // Binding by reference matters: the stored address has to be that of the row in kCommands, not
    // of a loop copy that is gone after each pass.
    for (const auto& command : kCommands) out.push_back(&command);
    // Sorts the pointers by the name they lead to. find_command must search with the same ordering
    // and the same projection, or the binary search can miss rows that are present.
    std::ranges::sort(out, {}, &CommandSpec::name);
    return out;
  }();
  return sorted;
}

}  // namespace

// Gives the rows in written order, grouped and not sorted. Pointers from find_command lead into
// this same array, so both views share one set of rows.
std::span<const CommandSpec> command_table() { return kCommands; }

// Returns the table's own row, valid for the whole run, or null for a name the table does not
// have; callers must test for null. The match is exact, including upper and lower case.
const CommandSpec* find_command(std::string_view name) {
  // Names that cannot match by length are turned away before any comparison. An empty name ends
  // here, for instance, and does not cause the sorted list to be built.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  const auto& sorted = by_name();
  // Finds the first row whose name is not less than the one asked for, which need not be equal.
  // For is_recordings the search passes is_recording and is_recording_paused and stops at
  // is_retranscription_in_progress_command.
  auto it = std::ranges::lower_bound(sorted, name, {}, &CommandSpec::name);
  // The test for the end has to come first, since there is no row to read there. A name sorting
  // after write_file_to_path, the last one, gets that far; is_recordings fails on the second test
  // instead.
  if (it == sorted.end() || (*it)->name != name) return nullptr;
  return *it;
}

// Words what an argument should have been, for the message take_args builds when a required one is
// null. Returned by value because the record case puts its text together on the spot.
std::string expected_name(const ArgSpec& arg) {
  switch (arg.type) {
    case ArgType::text:
      return "a string";
    case ArgType::i32:
      // The number types answer with their width, so a null limit is reported as expected i64.
      return "i32";
    case ArgType::i64:
      return "i64";
    case ArgType::u32:
      return "u32";
    case ArgType::u64:
      return "u64";
    case ArgType::f32:
      return "f32";
    case ArgType::f64:
      return "f64";
    case ArgType::boolean:
      return "a boolean";
    case ArgType::record:
      // For the argument preferences this gives struct RecordingPreferences. The copy into
      // std::string is needed to join the two parts.
      return "struct " + std::string(arg.record);
    case ArgType::json:
      // take_args lets a null json argument through, so it does not ask for this text.
      return "any valid JSON value";
    case ArgType::strings:
    case ArgType::numbers:
    case ArgType::bytes:
    case ArgType::string_pairs:
    case ArgType::json_array:
    case ArgType::record_array:
      // The list types share one wording: a null in place of the whole list is refused before any
      // element is looked at, so the element type plays no part.
      return "a sequence";
  }
  // Reached only for a value outside the cases above; it keeps the function from ending without a
  // return.
  return "a value";
}

}  // namespace app
