#include "tray/tray.h"

#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_flag.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "parakeet_engine/shared_engine.h"
#include "platform/kv_store/kv_store.h"
#include "settings/onboarding.h"

namespace tray {
namespace {

constexpr const char* kTarget = "app_lib::tray";
constexpr std::chrono::milliseconds kRefreshDelay{100};

struct Seams {
  std::mutex mutex;
  Sleep sleep;
  ModelCheck model_check;
  DownloadCheck download_check;
};

Seams& seams() {
  static Seams slot;
  return slot;
}

void wait_before_refresh() {
  Sleep sleep;
  {
    std::lock_guard lock(seams().mutex);
    sleep = seams().sleep;
  }
  if (sleep)
    sleep(kRefreshDelay);
  else
    std::this_thread::sleep_for(kRefreshDelay);
}

std::expected<bool, std::string> model_installed() {
  ModelCheck check;
  {
    std::lock_guard lock(seams().mutex);
    check = seams().model_check;
  }
  return check ? check() : parakeet_engine::parakeet_has_available_models();
}

bool model_downloading() {
  DownloadCheck check;
  {
    std::lock_guard lock(seams().mutex);
    check = seams().download_check;
  }
  return check ? check() : parakeet_engine::parakeet_download_in_progress();
}

// Nothing stored yet is a first run, not a failure.
std::expected<bool, std::string> onboarding_completed() {
  auto store = platform::kv_store::open(onboarding::kStoreFile);
  if (!store) return std::unexpected(store.error());
  auto value = (*store)->get(onboarding::kStatusKey);
  if (!value) return false;
  auto status = onboarding::status_from_json(*value);
  if (!status) return std::unexpected(status.error());
  return status->completed;
}

// The shell refuses a menu only for an item it does not know. The icon changes with the menu's state.
bool set_menu(app::AppHandle& app, const std::vector<platform::shell::MenuItem>& menu, RecordingState state) {
  if (!app.shell().set_tray_menu(kTrayId, menu)) {
    core::log::warn(kTarget, "Tray: Could not find tray with id '{}'", kTrayId);
    return false;
  }
  if (auto icon = resolve_icon(core::paths::resources_dir(), state)) app.shell().set_tray_icon(kTrayId, icon->string());
  return true;
}

}  // namespace

void set_sleep(Sleep sleep) {
  std::lock_guard lock(seams().mutex);
  seams().sleep = std::move(sleep);
}

void set_model_check(ModelCheck check) {
  std::lock_guard lock(seams().mutex);
  seams().model_check = std::move(check);
}

void set_download_check(DownloadCheck check) {
  std::lock_guard lock(seams().mutex);
  seams().download_check = std::move(check);
}

RecordingState current_state() {
  const bool recording = audio::recording::IS_RECORDING.load();
  core::log::info(kTarget, "Tray: get_current_recording_state - is_recording: {}", recording);
  RecordingState state = RecordingState::Stopped;
  if (recording) {
    const bool paused = audio::recording::is_recording_paused();
    core::log::info(kTarget, "Tray: is_paused: {}", paused);
    state = paused ? RecordingState::Paused : RecordingState::Recording;
  }
  core::log::info(kTarget, "Tray: Recording state is {}", state_name(state));
  return state;
}

// Until onboarding is done, recording waits for the on-device model it downloads, while that download runs:
// without one on its way there is nothing to wait for, and the record page asks for a model when it starts.
// A running recording can always be paused and stopped. The store is read here rather than through the
// onboarding's loader, which answers an unreadable store with a fresh record: for the tray a store it cannot
// read counts as onboarding done.
bool can_record(app::AppHandle&) {
  if (audio::recording::IS_RECORDING.load()) return true;
  if (auto completed = onboarding_completed(); !completed) {
    core::log::warn(kTarget, "Tray: Failed to load onboarding status: {}, assuming complete", completed.error());
    return true;
  } else if (*completed) {
    return true;
  }
  auto installed = model_installed();
  if (!installed) {
    core::log::warn(kTarget, "Tray: Failed to check Parakeet models: {}, assuming not ready", installed.error());
    return false;
  }
  return *installed || !model_downloading();
}

std::expected<void, std::string> create_tray(app::AppHandle& app) {
  auto menu = build_menu(app, RecordingState::Stopped, true);
  if (!menu) return std::unexpected(menu.error());
  platform::shell::TrayOptions options;
  options.id = kTrayId;
  options.tooltip = kTooltip;
  options.menu = std::move(*menu);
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

void update_tray_menu_async(app::AppHandle& app) {
  core::log::info(kTarget, "Tray: update_tray_menu_async called");
  const RecordingState state = current_state();
  core::log::info(kTarget, "Tray: Current recording state: {}", state_name(state));
  const bool possible = can_record(app);
  core::log::info(kTarget, "Tray: can_record: {}", possible);
  store_meeting_section(current_meeting_section());
  auto menu = build_menu(app, state, possible);
  if (!menu) {
    core::log::error(kTarget, "Tray: Failed to build menu");
    return;
  }
  if (set_menu(app, *menu, state)) core::log::info(kTarget, "Tray: Menu update result: Ok(())");
}

void set_tray_state(app::AppHandle& app, RecordingState state) {
  core::log::info(kTarget, "Tray: Setting intermediate state: {}", state_name(state));
  auto menu = build_menu(app, state, true);
  if (!menu) {
    core::log::error(kTarget, "Tray: Failed to build menu for intermediate state");
    return;
  }
  if (set_menu(app, *menu, state)) core::log::info(kTarget, "Tray: Intermediate state menu update result: Ok(())");
}

// The indicator has no tooltip of its own; the shell shows this text as the item's title.
void set_dictation_active(app::AppHandle& app, bool active) {
  app.shell().set_tray_tooltip(kTrayId, active ? kListeningTooltip : kTooltip);
}

}  // namespace tray
