#include "assembly/setup.h"

#include <cstdlib>

#include "account/modules.h"
#include "app/app_handle.h"
#include "audio/import/leftovers.h"
#include "audio/storage/recording_preferences.h"
#include "audio/watchers/meeting_apps.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "database/setup.h"
#include "diarization_engine/shared_engine.h"
#include "dictation/control.h"
#include "llm/builtin/model_manager_state.h"
#include "notifications/notification_manager.h"
#include "parakeet_engine/shared_engine.h"
#include "platform/shell/shell.h"
#include "summary/templates/loader.h"
#include "tray/tray.h"
#include "whisper_engine/shared_engine.h"

namespace assembly {
namespace {

constexpr const char* kTarget = "app_lib";

void start_engines(app::AppHandle& app) {
  whisper_engine::set_models_directory(app);
  app.runtime().spawn_blocking([] {
    if (auto made = whisper_engine::whisper_init(); !made)
      core::log::error(kTarget, "Failed to initialize Whisper engine on startup: {}", made.error());
  });

  parakeet_engine::set_models_directory(app);
  app.runtime().spawn_blocking([] {
    if (auto made = parakeet_engine::parakeet_init(); !made)
      core::log::error(kTarget, "Failed to initialize Parakeet engine on startup: {}", made.error());
  });

  diarization_engine::set_models_directory(app);
  app.runtime().spawn_blocking([&app] { diarization_engine::startup_task(app); });
}

// On failure the slot stays empty; the first command that needs the model store creates it.
void start_model_manager(app::AppHandle& app) {
  app.runtime().spawn_blocking([&app] {
    if (auto made = summary::summary_engine::init_model_manager_at_startup(app); !made) {
      core::log::warn(kTarget, "Failed to initialize ModelManager at startup: {}", made.error());
      core::log::warn(kTarget, "ModelManager will be lazy-initialized on first use");
      return;
    }
    core::log::info(kTarget, "ModelManager initialized successfully at startup");
  });
}

// The one step the rest waits for: commands must find AppState, or a first launch must be announced. It
// may take a minute (an update that rebuilds the search index of a large library), so it runs off the main
// thread; what follows it runs back there when it is over.
void start_database(app::AppHandle& app, std::function<void()> then) {
  app.runtime().spawn_blocking([&app, then = std::move(then)] {
    auto result = database::setup::initialize_database_on_startup(app);
    app.shell().post([&app, result = std::move(result), then] {
      // A database that cannot be opened does not end the process: the window says what happened. Only a
      // missing data directory is left, and it ends through the shell's normal exit, never from this thread.
      if (!result) {
        core::log::error(kTarget, "Failed to initialize database: {}", result.error());
        app.shell().request_exit(EXIT_FAILURE);
      }
      then();
    });
  });
}

// Disk that imports ended by force still hold (a full-size copy, a download, a scratch file) comes back
// at the next start, without waiting for the next import.
void remove_interrupted_imports() {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  audio::import::remove_interrupted_imports(
      audio::storage::recording_preferences::load_recording_preferences().save_folder, temp);
}

void set_templates_dir() {
  core::log::info(kTarget, "Initializing bundled templates directory...");
  const std::filesystem::path resources = core::paths::resources_dir();
  if (resources.empty()) {
    core::log::warn(kTarget, "Failed to resolve resource directory for templates");
    return;
  }
  const auto templates = resources / "templates";
  core::log::info(kTarget, "Setting bundled templates directory to: \"{}\"", templates.string());
  summary::templates::loader::set_bundled_templates_dir(templates);
}

}  // namespace

void setup_app(app::AppHandle& app, std::function<void()> done) {
  core::log::info(kTarget, "Application setup complete");

  dictation::commands::register_controls(app);
  dictation::pill::prepare(app);
  app.runtime().spawn_blocking([&app] { parvolen::modules::start_background_loop(app); });
  audio::watchers::meeting_apps::start_monitor(app);

  if (auto tray = tray::create_tray(app); !tray)
    core::log::error(kTarget, "Failed to create system tray: {}", tray.error());

  core::log::info(kTarget, "Initializing notification system...");
  notifications::start_notification_startup(app);

  start_engines(app);
  start_model_manager(app);
  start_database(app, [&app, done = std::move(done)] {
    set_templates_dir();
    app.runtime().spawn_blocking(remove_interrupted_imports);
    done();
  });
}

}  // namespace assembly
