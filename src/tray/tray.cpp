#include "tray/tray.h"

#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "onboarding/onboarding.h"

namespace tray {
namespace {

constexpr const char* kTarget = "app_lib::tray";
constexpr std::chrono::milliseconds kRefreshDelay{100};

struct SleepSlot {
  std::mutex mutex;
  Sleep sleep;
};

SleepSlot& sleep_slot() {
  static SleepSlot slot;
  return slot;
}

void wait_before_refresh() {
  Sleep sleep;
  {
    auto& slot = sleep_slot();
    std::lock_guard lock(slot.mutex);
    sleep = slot.sleep;
  }
  if (sleep)
    sleep(kRefreshDelay);
  else
    std::this_thread::sleep_for(kRefreshDelay);
}

void set_menu(app::AppHandle& app, TrayState state, bool recording_available) {
  if (auto set = app.shell().set_tray_menu(kTrayId, build_menu(app, state, recording_available)); !set)
    core::log::warn(kTarget, "Failed to update tray menu: {}", set.error());
}

}  // namespace

void set_sleep(Sleep sleep) {
  auto& slot = sleep_slot();
  std::lock_guard lock(slot.mutex);
  slot.sleep = std::move(sleep);
}

TrayState current_state() {
  if (!audio::recording::IS_RECORDING.load()) return TrayState::Idle;
  return audio::recording::is_recording_paused() ? TrayState::Paused : TrayState::Recording;
}

// Recording needs the models the onboarding sets up; until it is completed the start entry is disabled.
bool recording_entries_available(app::AppHandle& app) { return onboarding::load_onboarding_status(app).completed; }

std::expected<void, std::string> create_tray(app::AppHandle& app) {
  platform::shell::TrayOptions options;
  options.id = kTrayId;
  options.tooltip = kTooltip;
  options.menu = build_menu(app, TrayState::Idle, true);
  options.on_menu = [&app](const std::string& item_id) { handle_menu_event(app, item_id); };
  auto icon = resolve_icon(core::paths::resources_dir());
  if (!icon) return std::unexpected(icon.error());
  options.icon_name = icon->string();
  if (auto created = app.shell().create_tray(options); !created) return std::unexpected(created.error());

  update_tray_menu(app);
  start_meeting_refresh(app);
  return {};
}

void update_tray_menu(app::AppHandle& app) {
  app.runtime().spawn_blocking([&app] {
    wait_before_refresh();
    update_tray_menu_async(app);
  });
}

void update_tray_menu_async(app::AppHandle& app) { set_menu(app, current_state(), recording_entries_available(app)); }

void set_tray_state(app::AppHandle& app, TrayState state) { set_menu(app, state, recording_entries_available(app)); }

}  // namespace tray
