#include <optional>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "core/log.h"
#include "core/runtime.h"
#include "tray/focus.h"
#include "tray/tray.h"

namespace tray {
namespace {

using platform::shell::MenuItem;

constexpr const char* kTarget = "app_lib::tray";

MenuItem entry(std::string id, std::string text, bool enabled = true) {
  MenuItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  return item;
}

MenuItem label(std::string id, std::string text) { return entry(std::move(id), std::move(text), false); }

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::separator;
  return item;
}

void add_meetings(std::vector<MenuItem>& menu, const MeetingSection& meetings) {
  if (meetings.current) menu.push_back(label("current_meeting", "Now: " + *meetings.current));
  if (meetings.next) menu.push_back(label("next_meeting", "Next: " + *meetings.next));
  if (meetings.current || meetings.next) menu.push_back(separator());
}

void add_recording(std::vector<MenuItem>& menu, TrayState state, bool recording_available) {
  switch (state) {
    case TrayState::Idle:
      menu.push_back(entry(kStartRecording, "Start Recording", recording_available));
      break;
    case TrayState::Recording:
      menu.push_back(label("recording_status", "Recording..."));
      menu.push_back(entry(kPauseRecording, "Pause Recording"));
      menu.push_back(entry(kStopRecording, "Stop Recording"));
      break;
    case TrayState::Paused:
      menu.push_back(label("recording_status", "Recording paused"));
      menu.push_back(entry(kResumeRecording, "Resume Recording"));
      menu.push_back(entry(kStopRecording, "Stop Recording"));
      break;
    case TrayState::Stopping:
      menu.push_back(label("recording_status", "Stopping recording..."));
      break;
  }
}

// Recording work blocks (devices, the stop's drain), so it never runs on the shell's main thread.
void run_recording(app::AppHandle& app, const char* what,
                   std::function<std::expected<void, std::string>(app::AppHandle&)> action) {
  app.runtime().spawn_blocking([&app, what, action = std::move(action)] {
    if (auto done = action(app); !done) core::log::error(kTarget, "Failed to {} from tray: {}", what, done.error());
  });
}

}  // namespace

std::vector<MenuItem> build_menu(app::AppHandle&, TrayState state, bool recording_available) {
  std::vector<MenuItem> menu;
  add_meetings(menu, meeting_section());
  add_recording(menu, state, recording_available);
  menu.push_back(separator());
  menu.push_back(entry(kOpenMainWindow, "Open parvolen log"));
  menu.push_back(separator());
  menu.push_back(entry(kQuit, "Quit"));
  return menu;
}

void handle_menu_event(app::AppHandle& app, const std::string& item_id) {
  namespace recording = audio::recording;
  if (item_id == kStartRecording) {
    run_recording(app, "start recording",
                  [](app::AppHandle& a) { return recording::start_recording_with_meeting_name(a, std::nullopt); });
  } else if (item_id == kPauseRecording) {
    run_recording(app, "pause recording", [](app::AppHandle& a) { return recording::pause_recording(a); });
  } else if (item_id == kResumeRecording) {
    run_recording(app, "resume recording", [](app::AppHandle& a) { return recording::resume_recording(a); });
  } else if (item_id == kStopRecording) {
    run_recording(app, "stop recording",
                  [](app::AppHandle& a) { return recording::stop_recording_from_backend(a, "Tray"); });
  } else if (item_id == kOpenMainWindow) {
    focus_main_window(app);
  } else if (item_id == kQuit) {
    app.shell().request_exit(0);
  } else {
    core::log::debug(kTarget, "Unhandled tray menu entry: {}", item_id);
  }
}

}  // namespace tray
