/*
 * Keeps one meeting section for the process behind a mutex and starts, once, the 30-second loop
 * that compares a fresh reading with it and rebuilds the tray menu on a difference. An
 * appointments event asks for a rebuild as well, without a comparison.
 */
#include <memory>
#include <mutex>

#include "app/app_handle.h"
#include "core/runtime.h"
#include "tray/tray.h"

namespace tray {
namespace {

constexpr std::chrono::seconds kMeetingRefreshPeriod{30};

struct Meetings {
  std::mutex mutex;
  MeetingSection section;
  std::shared_ptr<core::Runtime::Periodic> loop;  // lives as long as the process
};

Meetings& meetings() {
  static Meetings state;
  return state;
}

// True when the section changed.
bool store_section(MeetingSection section) {
  auto& state = meetings();
  std::lock_guard lock(state.mutex);
  if (state.section == section) return false;
  state.section = std::move(section);
  return true;
}

}  // namespace

MeetingSection read_calendar_meetings(app::AppHandle&) { return {}; }

MeetingSection meeting_section() {
  auto& state = meetings();
  std::lock_guard lock(state.mutex);
  return state.section;
}

bool start_meeting_refresh(app::AppHandle& app) {
  if (MEETING_REFRESH_STARTED.exchange(true)) return false;
  app.shell().listen(kAppointmentsEvent, [&app](const core::Json&) { update_tray_menu(app); });
  auto loop = app.runtime().every(std::chrono::milliseconds(0), kMeetingRefreshPeriod, [&app] {
    // store_section has released the mutex by the time the menu is rebuilt, so the rebuild may
    // call meeting_section without a deadlock.
    if (store_section(read_calendar_meetings(app))) update_tray_menu_async(app);
    return true;
  });
  auto& state = meetings();
  std::lock_guard lock(state.mutex);
  state.loop = std::move(loop);
  return true;
}

}  // namespace tray
