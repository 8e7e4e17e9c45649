/*
 * Raises the main window through the shell, one call after another, and ignores the page script's
 * result; without that window it only logs a warning.
 */
#include "tray/focus.h"

#include "app/app_handle.h"
#include "core/log.h"
#include "platform/shell/shell.h"

namespace tray {
namespace {
constexpr std::string_view kTarget = "app_lib::tray";
}  // namespace

void focus_main_window(app::AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window("main")) {
    core::log::warn(kTarget, "Could not find main window");
    return;
  }
  shell.unminimize_window("main");
  shell.show_window("main");
  shell.focus_window("main");
  (void)shell.eval("main", "window.focus()");
}

}  // namespace tray
