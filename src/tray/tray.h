#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/shell/shell.h"

namespace app {
class AppHandle;
}
namespace date {
class time_zone;
}
namespace parvolen::scheduler {
struct LiveMeeting;
}

// The status-bar item "main-tray": its menu follows the recording state and shows the account's next
// meeting; its entries ask the record page for a recording, pause, resume or stop it, toggle dictation,
// open the window or quit.
namespace tray {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTooltip = "parvolen log";
inline constexpr const char* kListeningTooltip = "parvolen log \u2014 listening";
inline constexpr const char* kIconResource = "resources/tray_icon.png";
inline constexpr const char* kRecordingIconResource = "resources/tray_icon_recording.png";
inline constexpr const char* kPausedIconResource = "resources/tray_icon_paused.png";
inline constexpr const char* kAppointmentsEvent = "parvolen-appointments-updated";
inline constexpr const char* kStartNotesEvent = "parvolen-start-notes";

// The tray's own phases; the transitional ones exist only between a request and its completion.
enum class RecordingState { Stopped, Starting, Recording, Pausing, Paused, Resuming, Stopping };
const char* state_name(RecordingState state);

// Menu entry ids.
inline constexpr const char* kJoinMeeting = "join_meeting";
inline constexpr const char* kToggleRecording = "toggle_recording";
inline constexpr const char* kPauseRecording = "pause_recording";
inline constexpr const char* kResumeRecording = "resume_recording";
inline constexpr const char* kStopRecording = "stop_recording";
inline constexpr const char* kDictate = "dictate";
inline constexpr const char* kPasteLastDictation = "paste_last_dictation";
inline constexpr const char* kOpenWindow = "open_window";
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kCheckUpdates = "check_updates";
inline constexpr const char* kQuit = "quit";

// Scripts the actions evaluate in the main window.
inline constexpr const char* kSettingsScript = "window.location.assign('/settings')";
inline constexpr const char* kCheckUpdatesScript = "window.dispatchEvent(new CustomEvent('check-updates-from-tray'))";
inline constexpr const char* kAutoStartScript = "sessionStorage.setItem('autoStartRecording', 'true')";
inline constexpr const char* kRecordPageScript = "window.location.assign('/')";

// --- the next-meeting section ---

struct StartNotesPayload {
  std::string title;
  std::string event_key;
  std::optional<std::string> appointment_id;
  std::string start_time;
  std::string end_time;
  std::vector<std::string> attendee_names;
  core::Json to_json() const;  // keys title, eventKey, appointmentId, startTime, endTime, attendeeNames
  bool operator==(const StartNotesPayload&) const = default;
};

struct TrayMeeting {
  std::string title;
  std::string start_time;
  std::string end_time;
  std::vector<std::string> attendee_names;
  std::string event_key;
  std::optional<std::string> appointment_id;
  std::optional<std::string> meeting_link;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;

  // None when either time does not read as RFC 3339 with an offset.
  static std::optional<TrayMeeting> from_live(const parvolen::scheduler::LiveMeeting& live);
  StartNotesPayload payload() const;
};

struct NextMeeting {
  std::string label;
  StartNotesPayload start_notes;
  std::optional<std::string> link;  // an https address only
  bool can_join = false;
  bool operator==(const NextMeeting&) const = default;
};

struct TraySection {
  std::vector<std::string> later_labels;  // at most two
  std::optional<NextMeeting> next;
  bool operator==(const TraySection&) const = default;
};

using TimePoint = std::chrono::system_clock::time_point;

// The index of the meeting in progress that started last, else of the next one to start.
std::optional<std::size_t> pick_next(const std::vector<TrayMeeting>& meetings, TimePoint now);
TraySection build_section(const std::vector<TrayMeeting>& meetings, TimePoint now, const date::time_zone* zone);
// "HH:MM Title[ · now]" in `zone`, every "&" doubled for the menu.
std::string meeting_label(const std::string& title, TimePoint start, const date::time_zone* zone, bool in_progress);
std::string truncate_title(const std::string& title);
std::optional<std::string> https_link(const std::optional<std::string>& link);
// The zone named by TZ when set, else the system's; UTC when neither can be read.
const date::time_zone* local_zone();

// The section for now from the running scheduler's meetings (empty while it does not run).
TraySection current_meeting_section();
TraySection cached_meeting_section();
void store_meeting_section(TraySection section);
// One tick of the 30-second loop: rebuilds the menu when the section changed. Answers whether it did.
bool refresh_meetings_tick(app::AppHandle& app);

// Set by the first meeting-refresh start; keeps the loop and its listener from starting twice.
inline std::atomic<bool> MEETING_REFRESH_STARTED{false};

// --- menu, refreshes and actions ---

std::expected<std::vector<platform::shell::MenuItem>, std::string> build_menu(app::AppHandle& app, RecordingState state,
                                                                              bool can_record);

// Carries out a click on a menu entry on the shell's main thread; whatever waits goes to the runtime.
void handle_menu_event(app::AppHandle& app, const std::string& item_id);

// The icon file of the status item; failure texts are the ones the setup logs after "Failed to create system tray: ".
std::expected<std::filesystem::path, std::string> resolve_icon(const std::filesystem::path& resources_dir);
// The icon that shows the state at a glance: the idle one while stopped or starting, a red dot from recording
// until the stop is done, pause bars while paused or resuming. The idle icon when the state's file is unusable.
const char* icon_resource(RecordingState state);
std::expected<std::filesystem::path, std::string> resolve_icon(const std::filesystem::path& resources_dir,
                                                               RecordingState state);

// Creates "main-tray" with the stopped menu and the icon from the resources folder, schedules the first
// refresh and starts the meeting refresh once. Nothing of the item is left behind when it fails.
std::expected<void, std::string> create_tray(app::AppHandle& app);

// Returns at once; 100 ms later a task rebuilds the menu from the current state.
void update_tray_menu(app::AppHandle& app);
// Rebuilds the menu from the recording state, onboarding, model and meetings now.
void update_tray_menu_async(app::AppHandle& app);
// Shows a state at once (a transition), with recording taken as possible.
void set_tray_state(app::AppHandle& app, RecordingState state);
// The tooltip while a dictation listens.
void set_dictation_active(app::AppHandle& app, bool active);

// Once per process: listens to "parvolen-appointments-updated" and starts the 30-second meeting refresh.
// False when it had already started.
bool start_meeting_refresh(app::AppHandle& app);

// The state a full refresh lands on, and whether recording is possible yet: always while a recording runs,
// and before onboarding is done without a model only when no model download is on its way.
RecordingState current_state();
bool can_record(app::AppHandle& app);

// What the delayed refresh waits with; tests hold it to see the refresh happen after the wait.
using Sleep = std::function<void(std::chrono::milliseconds)>;
void set_sleep(Sleep sleep);
// How the 30-second meeting refresh is timed: tick after `delay`, then every `period`, for as long as the
// answer lives. Tests step through the ticks on virtual time (null restores the runtime's timer).
using Interval = std::function<std::shared_ptr<void>(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                                     std::function<bool()> tick)>;
void set_interval(Interval interval);
// Whether an on-device speech model is installed; tests replace the Parakeet check (null restores it).
using ModelCheck = std::function<std::expected<bool, std::string>()>;
void set_model_check(ModelCheck check);
// Whether such a model is downloading now; tests replace the Parakeet engine's answer (null restores it).
using DownloadCheck = std::function<bool()>;
void set_download_check(DownloadCheck check);

}  // namespace tray
