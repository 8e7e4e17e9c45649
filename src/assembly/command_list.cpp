/*
 * Fills the command table in one pass: each subsystem's registration function gets the same
 * registry and adds its own commands to it. run passes its Dispatcher as that registry, after the
 * shared states are registered and before the invoke handler is installed, so the table is filled
 * before a call from the window can look a command up. A subsystem joins the table through an
 * include and a call in the list.
 */
#include "assembly/command_list.h"

#include "account/commands.h"
#include "account/module_commands.h"
#include "app/command.h"
#include "app/file_commands.h"
#include "app/language.h"
#include "audio/capture/capture_commands.h"
#include "audio/devices/device_commands.h"
#include "audio/diarization/meeting_diarization.h"
#include "audio/import/import_commands.h"
#include "audio/recording/recording_commands.h"
#include "audio/source_check/source_check.h"
#include "audio/storage/storage_commands.h"
#include "audio/watchers/watcher_commands.h"
#include "console_utils/console_utils.h"
#include "database/commands.h"
#include "diarization_engine/commands.h"
#include "dictation/commands.h"
#include "llm/builtin/commands.h"
#include "llm/commands.h"
#include "meetings/meeting_commands.h"
#include "notifications/notification_manager.h"
#include "parakeet_engine/commands.h"
#include "settings/custom_openai_commands.h"
#include "settings/onboarding.h"
#include "settings/profile_commands.h"
#include "settings/settings_commands.h"
#include "settings/transcript_settings_commands.h"
#include "summary/commands.h"
#include "webhooks/commands.h"
#include "whisper_engine/commands.h"
#include "whisper_engine/parallel_commands.h"

namespace assembly {

// Each registrar is handed only the registry, without an AppHandle or a shared state. A name that
// dispatch_command does not accept is answered by run with not_found_text, so a line dropped from
// this list shows up when a command is called, not when the program is built.
void register_all_commands(app::CommandRegistry& registry) {
  app::register_file_commands(registry);
  api::register_meeting_commands(registry);
  // whisper_engine has two registrars, so a change to how the engine is bound has to consider both
  // lines.
  whisper_engine::register_commands(registry);
  whisper_engine::register_parallel_commands(registry);
  app::register_language_commands(registry);
  console_utils::register_console_commands(registry);
  database::commands::register_database_commands(registry);
  api::register_settings_commands(registry);
  api::register_custom_openai_commands(registry);
  api::register_transcript_settings_commands(registry);
  api::register_profile_commands(registry);
  onboarding::register_onboarding_commands(registry);
  parakeet_engine::register_commands(registry);
  audio::devices::register_device_commands(registry);
  audio::capture::register_capture_commands(registry);
  audio::source_check::register_source_check_commands(registry);
  audio::recording::register_recording_commands(registry);
  audio::storage::register_storage_commands(registry);
  notifications::register_notification_commands(registry);
  audio::watchers::register_watcher_commands(registry);
  diarization_engine::register_commands(registry);
  audio::diarization::register_meeting_diarization_commands(registry);
  audio::import::register_import_commands(registry);
  parvolen::commands::register_parvolen_commands(registry);
  parvolen::modules::register_module_commands(registry);
  summary::summary_engine::register_builtin_ai_commands(registry);
  llm::register_llm_commands(registry);
  webhooks::register_webhook_commands(registry);
  dictation::commands::register_dictation_commands(registry);
  summary::register_summary_commands(registry);
}

}  // namespace assembly
