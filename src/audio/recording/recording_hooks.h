#pragma once

#include <functional>

#include "audio/recording/recording_control.h"

// Internal to recording control: the seams to the tray and to auto-stop, and the tray calls the stop and
// start make.
namespace audio::recording::detail {

TrayHooks tray_hooks();
void update_tray_menu(app::AppHandle& app);
void update_tray_menu_async(app::AppHandle& app);
void set_tray_stopping(app::AppHandle& app);
void start_auto_stop_session(app::AppHandle& app);

}  // namespace audio::recording::detail
