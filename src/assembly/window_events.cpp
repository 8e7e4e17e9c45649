#include "assembly/window_events.h"

#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "database/exit_cleanup.h"
#include "summary/summary_engine/client.h"
#include "tray/focus.h"

namespace assembly {
namespace {

constexpr const char* kTarget = "app_lib";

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
