/*
 * Builds the tray menu as a list of items and carries out the clicks on them. build_menu takes the
 * meeting rows from the cached section and the recording rows from the state it is given;
 * handle_menu_event finds the action by the same entry ids. Recording and dictation work is handed
 * to the runtime, so the click handler does not wait for it. Pause and resume show a transitional
 * menu first, and a failure rebuilds the menu from the real state.
 */
#include <optional>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_flag.h"
#include "core/log.h"
#include "core/runtime.h"
#include "dictation/control.h"
#include "settings/settings.h"
#include "tray/focus.h"
#include "tray/tray.h"

namespace tray {
namespace {

using platform::shell::MenuItem;

constexpr const char* kTarget = "app_lib::tray";
constexpr const char* kMain = "main";

MenuItem entry(std::string id, std::string text) {
  MenuItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  return item;
}

// Shown but not choosable; the shell gives it an id of its own.
MenuItem label(std::string text) {
  MenuItem item;
  item.text = std::move(text);
  item.enabled = false;
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::separator;
  return item;
}

// The symbols are those the desktop's own fonts draw (the basic sans fonts every desktop has): the media
// symbols of U+23F8 and after and emoji come out as missing-glyph boxes in a panel's font.
void add_recording(std::vector<MenuItem>& menu, RecordingState state) {
  // A break leads on to the Stop entry below, a return leaves it out. Pausing thus gives a
  // disabled row plus "Stop Recording", while Starting and Stopping give one disabled row alone.
  switch (state) {
    case RecordingState::Stopped:
      menu.push_back(entry(kToggleRecording, "Start Recording"));
      return;
    case RecordingState::Starting:
      menu.push_back(label("\u21BB Starting Recording..."));
      return;
    case RecordingState::Recording:
      menu.push_back(entry(kPauseRecording, "\u2016 Pause Recording"));
      break;
    case RecordingState::Pausing:
      menu.push_back(label("\u2016 Pausing..."));
      break;
    case RecordingState::Paused:
      menu.push_back(entry(kResumeRecording, "\u25B6 Resume Recording"));
      break;
    case RecordingState::Resuming:
      menu.push_back(label("\u25B6 Resuming..."));
      break;
    case RecordingState::Stopping:
      menu.push_back(label("\u25A0 Stopping..."));
      return;
  }
  menu.push_back(entry(kStopRecording, "\u25A0 Stop Recording"));
}

// The main window's page, when it exists; a failing script is no concern of the tray.
void evaluate(app::AppHandle& app, const char* script) {
  if (app.shell().has_window(kMain)) (void)app.shell().eval(kMain, script);
}

void spawn(app::AppHandle& app, std::function<void(app::AppHandle&)> task) {
  // The task may run after this call has returned, so it owns its function; app is held by
  // reference and must outlive it.
  app.runtime().spawn_blocking([&app, task = std::move(task)] { task(app); });
}

void join_meeting(app::AppHandle& app) {
  // A copy, so a refresh on another thread cannot change it during the click. The cache may have
  // lost its meeting since the entry was drawn; then the window just comes forward.
  const TraySection section = cached_meeting_section();
  if (!section.next) {
    focus_main_window(app);
    return;
  }
  const NextMeeting& next = *section.next;
  // The launcher starts the browser without waiting for it, so the link opens here, before the event.
  if (next.link)
    if (auto opened = api::open_external_url(app, *next.link); !opened)
      core::log::warn(kTarget, "Tray: could not open the meeting link: {}", opened.error());
  core::log::info(kTarget, "Tray: taking notes for \"{}\"", next.start_notes.title);
  // A failed emit is logged and the window still comes to the front; without the catch the
  // exception would leave the click handler.
  try {
    app.emit_to(kMain, kStartNotesEvent, next.start_notes.to_json());
  } catch (const std::exception& error) {
    core::log::error(kTarget, "Tray: could not emit {}: {}", kStartNotesEvent, error.what());
  }
  focus_main_window(app);
}

void pause_or_resume(app::AppHandle& app, bool pause) {
  auto done = pause ? audio::recording::pause_recording(app) : audio::recording::resume_recording(app);
  // Success leaves the menu alone here. After a failure it still shows "Pausing..." or
  // "Resuming...", so the rebuild below puts back what the recording is really doing.
  if (done) {
    core::log::info(kTarget, "Recording {} from tray", pause ? "paused" : "resumed");
    return;
  }
  core::log::error(kTarget, "Failed to {} recording from tray: {}", pause ? "pause" : "resume", done.error());
  update_tray_menu_async(app);
}

// The tray never starts a recording itself: the record page does, with its usual checks.
void toggle_recording(app::AppHandle& app) {
  // The flag is read when the task runs, not when the menu was drawn: if a recording has begun in
  // between, the click stops it.
  if (audio::recording::IS_RECORDING.load()) {
    (void)audio::recording::stop_recording_from_backend(app, "Tray toggle");
    return;
  }
  set_tray_state(app, RecordingState::Starting);
  core::log::info(kTarget, "Emitting start recording event from tray");
  // The flag must be set before the page moves to '/': sessionStorage survives navigation within
  // one origin, so the newly loaded page can find it.
  evaluate(app, kAutoStartScript);
  evaluate(app, kRecordPageScript);
}

}  // namespace

const char* state_name(RecordingState state) {
  // Indexed by the enum's value, so the names must keep the order of RecordingState: Paused is 4
  // and takes the fifth name.
  static constexpr const char* kNames[] = {"Stopped", "Starting", "Recording", "Pausing",
                                           "Paused",  "Resuming", "Stopping"};
  return kNames[static_cast<int>(state)];
}

std::expected<std::vector<MenuItem>, std::string> build_menu(app::AppHandle&, RecordingState state, bool can_record) {
  // Read from the cache, so a transitional menu is drawn without asking the scheduler; a new
  // section shows only once it has been stored.
  const TraySection section = cached_meeting_section();
  std::vector<MenuItem> menu;
  if (section.next) {
    menu.push_back(label(section.next->label));
    if (section.next->can_join) menu.push_back(entry(kJoinMeeting, "Join and take notes"));
  }
  for (const auto& later : section.later_labels) menu.push_back(label(later));
  // Without meeting rows the menu would otherwise open with a separator.
  if (!menu.empty()) menu.push_back(separator());
  // When recording is not possible the state is ignored and one disabled row takes the place of
  // the recording entries.
  if (can_record)
    add_recording(menu, state);
  else
    menu.push_back(label("\u2193 Downloading transcription model..."));
  menu.push_back(separator());
  menu.push_back(entry(kDictate, "Dictate (toggle)"));
  menu.push_back(entry(kPasteLastDictation, "Paste Last Dictation"));
  menu.push_back(entry(kOpenWindow, "Open Main Window"));
  menu.push_back(entry(kSettings, "Settings"));
  menu.push_back(entry(kCheckUpdates, "Check for Updates"));
  menu.push_back(separator());
  menu.push_back(entry(kQuit, "Quit"));
  return menu;
}

void handle_menu_event(app::AppHandle& app, const std::string& item_id) {
  namespace recording = audio::recording;
  // An id that matches none of the branches is ignored.
  if (item_id == kQuit) {
    app.shell().request_exit(0);
  } else if (item_id == kOpenWindow) {
    focus_main_window(app);
  } else if (item_id == kSettings) {
    focus_main_window(app);
    evaluate(app, kSettingsScript);
  } else if (item_id == kCheckUpdates) {
    focus_main_window(app);
    evaluate(app, kCheckUpdatesScript);
  } else if (item_id == kDictate) {
    spawn(app, dictation::commands::toggle);
  } else if (item_id == kPasteLastDictation) {
    spawn(app, dictation::commands::paste_last);
  } else if (item_id == kJoinMeeting) {
    join_meeting(app);
  } else if (item_id == kStopRecording) {
    focus_main_window(app);
    spawn(app, [](app::AppHandle& a) { (void)recording::stop_recording_from_backend(a, "Tray"); });
  } else if (item_id == kPauseRecording) {
    // Shown before the task is queued: set afterwards, it could land on top of a failed task's
    // rebuild and leave "Pausing..." standing.
    set_tray_state(app, RecordingState::Pausing);
    spawn(app, [](app::AppHandle& a) { pause_or_resume(a, true); });
  } else if (item_id == kResumeRecording) {
    set_tray_state(app, RecordingState::Resuming);
    spawn(app, [](app::AppHandle& a) { pause_or_resume(a, false); });
  } else if (item_id == kToggleRecording) {
    focus_main_window(app);
    spawn(app, toggle_recording);
  }
}

}  // namespace tray
