#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace app {
class AppHandle;
}

// The status-bar item "main-tray": its menu follows the recording state; its entries start, pause, resume
// and stop the recording, open the main window and quit.
namespace tray {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTooltip = "parvolen log";
inline constexpr const char* kIconResource = "resources/tray_icon.png";
inline constexpr const char* kAppointmentsEvent = "parvolen-appointments-updated";

// The recording states the menu shows; Stopping is the transition while a stop runs.
enum class TrayState { Idle, Recording, Paused, Stopping };

// Menu entry ids.
inline constexpr const char* kStartRecording = "start_recording";
inline constexpr const char* kPauseRecording = "pause_recording";
inline constexpr const char* kResumeRecording = "resume_recording";
inline constexpr const char* kStopRecording = "stop_recording";
inline constexpr const char* kOpenMainWindow = "open_main_window";
inline constexpr const char* kQuit = "quit";

// The meetings the menu shows above the recording entries.
struct MeetingSection {
  std::optional<std::string> current;
  std::optional<std::string> next;
  bool operator==(const MeetingSection&) const = default;
};

// Set by the first meeting-refresh start; keeps the 30-second loop and its listener from starting twice.
inline std::atomic<bool> MEETING_REFRESH_STARTED{false};

// The menu for `state`; `recording_available` enables the entry that starts a recording.
std::vector<platform::shell::MenuItem> build_menu(app::AppHandle& app, TrayState state, bool recording_available);

// Carries out a click on a menu entry. Runs on the shell's main thread, so recording work goes to the runtime.
void handle_menu_event(app::AppHandle& app, const std::string& item_id);

// The icon file of the status item; failure texts are the ones the setup logs after "Failed to create system tray: ".
std::expected<std::filesystem::path, std::string> resolve_icon(const std::filesystem::path& resources_dir);

// Creates "main-tray" with the idle menu and the icon from the resources folder, schedules the first refresh
// and starts the meeting refresh once. Nothing of the item is left behind when it fails.
std::expected<void, std::string> create_tray(app::AppHandle& app);

// Returns at once; 100 ms later a task rebuilds the menu from the current state.
void update_tray_menu(app::AppHandle& app);
// Rebuilds the menu from the current recording state, onboarding and meetings now.
void update_tray_menu_async(app::AppHandle& app);
// Rebuilds the menu for a transitional state (the stop passes Stopping).
void set_tray_state(app::AppHandle& app, TrayState state);

// Once per process: listens to "parvolen-appointments-updated" and starts the 30-second meeting refresh,
// the first pass at once. False when it had already started.
bool start_meeting_refresh(app::AppHandle& app);

// The state the menu is rebuilt from: the recording flags, and whether recording may be started.
TrayState current_state();
bool recording_entries_available(app::AppHandle& app);

// The meeting section as last computed by the refresh.
MeetingSection meeting_section();
// Where the refresh takes the current and next meeting from. No calendar source exists yet, so it gives an
// empty section; the account and calendar subsystem fills it in.
MeetingSection read_calendar_meetings(app::AppHandle& app);

// What the delayed refresh waits with; tests hold it to see the refresh happen after the wait.
using Sleep = std::function<void(std::chrono::milliseconds)>;
void set_sleep(Sleep sleep);

}  // namespace tray
