#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/recording/recording_flag.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// Recording control: start, stop, pause and resume of the one running recording, the questions the interface
// and the watchers ask about it, and the custom vocabulary a recording uses. What the tray, the watchers and
// the other subsystems call; the commands themselves are bound by recording_commands.cpp.
namespace audio::recording {

// ---- Start --------------------------------------------------------------------------------------------------

// The default-devices start: preferred devices from the recording preferences, else the system defaults.
std::expected<void, std::string> start_recording_with_meeting_name(app::AppHandle& app,
                                                                   std::optional<std::string> meeting_name);
// The named-devices start: exactly the devices named (" (input)"/" (output)" suffixed names).
std::expected<void, std::string> start_recording_with_devices_and_meeting(app::AppHandle& app,
                                                                          std::optional<std::string> mic_device_name,
                                                                          std::optional<std::string> system_device_name,
                                                                          std::optional<std::string> meeting_name);

// ---- Stop ---------------------------------------------------------------------------------------------------

struct RecordingArgs {
  std::string save_path;
};

// The stop sequence shared by the command, the tray and auto-stop. Fails only when "recording-stopped" cannot
// be sent. A stop that arrives while another stop runs waits for it and then finds nothing to stop.
std::expected<void, std::string> stop_recording(app::AppHandle& app, const RecordingArgs& args);

// The stop used by the status-bar menu and by auto-stop: `source` ("Tray", "Auto-stop") only labels log lines.
// Stops like stop_recording and then emits "recording-stop-complete" with true; a stop that finds no recording
// emits nothing and puts the tray back to the actual state.
std::expected<void, std::string> stop_recording_from_backend(app::AppHandle& app, const std::string& source);

// The stop of an application exit (a logout, SIGTERM, the tray's Quit): stops like stop_recording_from_backend,
// then saves the meeting from the folder's transcript file, as no interface is left to save it after
// "recording-stopped". Answers the new meeting id; nothing when no recording ran or it had no folder.
std::expected<std::optional<std::string>, std::string> stop_recording_for_exit(app::AppHandle& app);

// ---- Pause, resume and state questions ----------------------------------------------------------------------

std::expected<void, std::string> pause_recording(app::AppHandle& app);
std::expected<void, std::string> resume_recording(app::AppHandle& app);

// True exactly when a manager exists and its recording is paused; does not look at IS_RECORDING.
bool is_recording_paused();
bool is_recording();
// The meeting name of the running recording, if a recording exists and has one.
std::optional<std::string> get_recording_meeting_name();
// The meeting folder of the running recording as text, if any.
std::optional<std::string> get_meeting_folder_path();
// The seven-key state record the interface reads (sorted keys).
core::Json get_recording_state();
// The transcript collected so far, as the interface receives it.
core::Json get_transcript_history();

// ---- Custom vocabulary --------------------------------------------------------------------------------------

// The user's custom vocabulary: trimmed, non-empty terms in stored order; empty on any problem, never an error.
std::vector<std::string> load_custom_vocabulary(app::AppHandle& app);
// Hands the vocabulary to the Whisper vocabulary bias and the active vocabulary of live transcription.
void apply_custom_vocabulary(app::AppHandle& app);

// ---- Seams, set once at start by the assembly ----------------------------------------------------------------

// The tray seam: the start, stop, pause and resume ask the status-bar menu to follow the recording state.
// Empty until the tray is wired (set_tray_hooks at start-up); an empty hook does nothing.
struct TrayHooks {
  std::function<void(app::AppHandle&)> update_tray_menu;        // refresh later on a task of its own
  std::function<void(app::AppHandle&)> update_tray_menu_async;  // refresh now, awaited
  std::function<void(app::AppHandle&)> set_tray_stopping;       // show the transitional "Stopping" state
};
void set_tray_hooks(TrayHooks hooks);
// The auto-stop session the start opens once the recording runs; empty until auto-stop is wired.
void set_auto_stop_starter(std::function<void(app::AppHandle&)> start_session);

// The bounded waits of a stop; tests shorten them.
struct StopLimits {
  std::chrono::milliseconds transcription_drain{std::chrono::minutes(10)};
  std::chrono::milliseconds settings_read{std::chrono::seconds(30)};
  std::chrono::milliseconds save{std::chrono::minutes(5)};
  std::chrono::milliseconds progress_tick{500};
};
void set_stop_limits(const StopLimits& limits);
StopLimits stop_limits();

}  // namespace audio::recording
