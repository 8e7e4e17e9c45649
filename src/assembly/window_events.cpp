#include "assembly/window_events.h"

#include <future>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "core/log.h"
#include "core/runtime.h"
#include "database/exit_cleanup.h"
#include "llm/builtin/client.h"
#include "tray/focus.h"

namespace assembly {
namespace {

constexpr const char* kTarget = "app_lib";

// A session logout leaves a process about 90 s before it is killed; the recording's stop gets most of it.
constexpr std::chrono::seconds kExitRecordingLimit{60};
constexpr std::chrono::seconds kExitDrainLimit{20};
constexpr std::chrono::seconds kExitSaveLimit{30};

// A recording still running when the application ends is stopped and saved as a normal stop would, within a
// limit; what is not finished by then stays in its checkpoints for recovery.
void finish_recording_before_exit(app::AppHandle& app) {
  if (!audio::recording::is_recording()) return;
  core::log::info(kTarget, "A recording is running at exit; stopping and saving it first");
  auto limits = audio::recording::stop_limits();
  limits.transcription_drain = std::min<std::chrono::milliseconds>(limits.transcription_drain, kExitDrainLimit);
  limits.save = std::min<std::chrono::milliseconds>(limits.save, kExitSaveLimit);
  audio::recording::set_stop_limits(limits);
  auto done = app.runtime().run_blocking([&app] { return audio::recording::stop_recording_for_exit(app); });
  if (done.wait_for(kExitRecordingLimit) != std::future_status::ready) {
    core::log::warn(kTarget, "The recording did not finish within {}s of the exit; its checkpoints stay for recovery",
                    kExitRecordingLimit.count());
    return;
  }
  if (auto saved = done.get(); !saved)
    core::log::error(kTarget, "The recording stopped at exit was not saved: {}", saved.error());
  else if (*saved)
    core::log::info(kTarget, "The recording stopped at exit was saved as meeting {}", **saved);
}

}  // namespace

void handle_window_event(app::AppHandle& app, platform::shell::WindowEvent& event) {
  if (event.kind != platform::shell::WindowEventKind::close_requested || event.label != "main") return;
  if (event.prevent_close) *event.prevent_close = true;
  app.shell().hide_window(event.label);
  core::log::info(kTarget, "Main window hidden to tray on close request");
}

void cleanup_on_exit(app::AppHandle& app) {
  database::cleanup_on_exit(app);
  core::log::info(kTarget, "Cleaning up sidecar...");
  summary::summary_engine::client::force_shutdown_sidecar();
}

void handle_run_event(app::AppHandle& app, platform::shell::RunEvent& event) {
  switch (event.kind) {
    case platform::shell::RunEventKind::exit:
      core::log::info(kTarget, "Application exiting, cleaning up resources...");
      // Before the database closes: the stopped recording is saved into it.
      finish_recording_before_exit(app);
      // On the runtime, as every other database operation; the main thread waits for it.
      app.runtime().run_blocking([&app] { cleanup_on_exit(app); }).wait();
      core::log::info(kTarget, "Application cleanup complete");
      break;
    case platform::shell::RunEventKind::reopen:
      tray::focus_main_window(app);
      break;
    default:
      break;
  }
}

}  // namespace assembly
