#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audio/recording/recording_control.h"

// Internal to recording control: the seams to the tray and to auto-stop, and the tray calls the stop and
// start make.
namespace audio::recording::detail {

// What one run of the stop sequence did.
struct StopReport {
  bool stopped = false;                   // a recording was running and has been stopped
  std::optional<std::string> save_error;  // what of it could not be saved
  std::uint64_t chunks_lost = 0;          // transcript segments without text
};

TrayHooks tray_hooks();
void update_tray_menu(app::AppHandle& app);
void update_tray_menu_async(app::AppHandle& app);
void set_tray_stopping(app::AppHandle& app);
void start_auto_stop_session(app::AppHandle& app);

}  // namespace audio::recording::detail
