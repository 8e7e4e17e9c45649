#include "assembly/wiring.h"

#include "account/credentials.h"
#include "app/app_handle.h"
#include "audio/import/batch.h"
#include "audio/recording/recording_control.h"
#include "audio/transcription/engine_selection.h"
#include "audio/watchers/auto_stop.h"
#include "audio/watchers/meeting_apps.h"
#include "core/log.h"
#include "core/store_file.h"
#include "database/manager.h"
#include "database/repositories/credential_store.h"
#include "database/repositories/meetings_repository.h"
#include "dictation/dictation_state.h"
#include "dictation/settings.h"
#include "llm/builtin/client.h"
#include "llm/llm_task.h"
#include "menu/app_menu.h"
#include "notifications/notification_manager.h"
#include "parakeet_engine/shared_engine.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/media.h"
#include "settings/hosted_account.h"
#include "settings/onboarding.h"
#include "settings/settings_hooks.h"
#include "tray/focus.h"
#include "tray/tray.h"
#include "whisper_engine/shared_engine.h"

namespace assembly {
void connect_subsystems(app::AppHandle& app) {
  app.states().manage<platform::launcher::Launcher>(platform::launcher::make_launcher());

  // Recording start, pause, resume and stop keep the status-bar menu in step through these.
  audio::recording::set_tray_hooks({tray::update_tray_menu, tray::update_tray_menu_async, [](app::AppHandle& handle) {
                                      tray::set_tray_state(handle, tray::RecordingState::Stopping);
                                    }});
  // Every recording start launches its auto-stop watch.
  audio::recording::set_auto_stop_starter(
      [](app::AppHandle& handle) { audio::watchers::auto_stop::start_session(handle); });

  // A running dictation holds back the offer to record a call.
  audio::watchers::meeting_apps::set_dictation_active([] { return dictation::DICTATION.active.load(); });
  // A dictation-only setup finishes once dictation is on and its first-use guide is done.
  onboarding::set_dictation_tried([](app::AppHandle& handle) {
    const auto settings = dictation::settings::load(handle);
    return settings.enabled && settings.onboarding_complete;
  });

  // Import and re-transcription leave the model loaded for a running recording.
  audio::import::set_recording_probe([] { return audio::recording::IS_RECORDING.load(); });

  whisper_engine::set_transcript_config_reader(
      audio::transcription::read_engine_choice<whisper_engine::TranscriptChoice>);
  parakeet_engine::set_transcript_config_reader(
      audio::transcription::read_engine_choice<parakeet_engine::TranscriptChoice>);
  // A saved custom vocabulary biases the Whisper engine at once.
  api::set_vocabulary_hook(whisper_engine::set_whisper_vocabulary_bias);
  // A new choice of summary model stops the built-in model's child process once its requests in flight have
  // ended; nobody waits for it.
  api::set_model_config_hook(summary::summary_engine::client::shutdown_sidecar_gracefully);
  // The application menu's navigation brings the window forward as the tray does.
  menu::app_menu::set_focus_main_window(tray::focus_main_window);
  // A finished Parakeet download may make recording possible.
  parakeet_engine::set_tray_refresh(tray::update_tray_menu_async);

  // The windows' players may read a file only inside the folder of a meeting the database knows.
  platform::shell::media::set_admission([&app](const std::filesystem::path& file) {
    auto state = app.states().get<database::AppState>();
    if (!state) return false;
    auto pool = state->db_manager.shared_pool();
    if (!pool) return false;
    auto folders = database::repositories::MeetingsRepository::get_folder_paths(*pool);
    if (!folders) return false;
    for (const auto& folder : *folders) {
      std::error_code ec;
      const auto canonical = std::filesystem::canonical(folder, ec);
      if (ec) continue;
      const auto relative = file.lexically_relative(canonical);
      if (!relative.empty() && *relative.begin() != ".." && relative != ".") return true;
    }
    return false;
  });

  // The endpoint settings and the language-model task configuration reach the account service's keys and
  // hosted endpoint.
  api::set_hosted_account({parvolen::credentials::is_hosted_inference_endpoint, parvolen::credentials::hosted_auth});
  // A settings or history file that could not be read whole is told to the user once, with where the damaged
  // file now lies. Off the reading thread, which may hold the lock of the very settings the notice reads.
  core::store_file::set_notice_handler([&app](const core::store_file::SetAside& set_aside) {
    const std::string message = fmt::format(
        "Part of {} could not be read. Everything that could be read is kept, and the damaged file is saved as {} "
        "in {}.",
        set_aside.file.filename().string(), set_aside.kept_as.filename().string(),
        set_aside.kept_as.parent_path().string());
    app.runtime().spawn_blocking([&app, message] {
      if (auto shown = notifications::show_system_error_notification(app, message); !shown)
        core::log::warn("app_lib", "Failed to show the damaged file notification: {}", shown.error());
    });
  });
  llm::set_account_access({[](app::AppHandle& handle) { return database::repositories::credential_store(handle); },
                           parvolen::credentials::is_hosted_inference_endpoint,
                           [](app::AppHandle& handle) -> std::optional<llm::HostedAuth> {
                             auto auth = parvolen::credentials::hosted_auth(handle);
                             if (!auth) return std::nullopt;
                             return llm::HostedAuth{auth->api_key, auth->headers};
                           }});
}

}  // namespace assembly
