#include "dictation/control.h"

#include <cmath>
#include <filesystem>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "dictation/dictation_state.h"
#include "dictation/history.h"
#include "dictation/hotkey.h"
#include "dictation/inject.h"
#include "dictation/session.h"
#include "dictation/settings.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/shell.h"

namespace dictation::commands {
namespace {

using core::Json;
constexpr const char* kTarget = "app_lib::dictation::commands";
constexpr const char* kTrayId = "main-tray";
constexpr const char* kSoundFolder = "/usr/share/sounds/freedesktop/stereo/";

// Both ending operations: what happens before the cancel's own event and watch stop.
void end_session(app::AppHandle& app) {
  GENERATION.fetch_add(1);
  hotkey::set_cancel_binding(false);
  session::cancel();
  set_tray_active(app, false);
  pill::hide(app);
  status(app, Json{{"state", "idle"}});
}

}  // namespace

void status(app::AppHandle& app, Json object) {
  STATUS.set(object);
  app.emit("dictation-status", object);
}

Json last_status() { return STATUS.get().value_or(Json{{"state", "idle"}}); }

void show_error(app::AppHandle& app, const std::string& message) {
  hotkey::set_cancel_binding(false);
  status(app, Json{{"state", "error"}, {"message", message}});
  pill::show_result(app);
  app.emit("dictation-error", message);
}

void cancel_session(app::AppHandle& app) {
  end_session(app);
  app.emit("dictation-cancelled", nullptr);
  // Ends a running correction watch; nobody waits for the answer.
  app.runtime().spawn_blocking([&app] { (void)native::call(app, Json{{"op", "watchStop"}}); });
}

void abandon_press(app::AppHandle& app) { end_session(app); }

void set_tray_active(app::AppHandle& app, bool active) {
  app.shell().set_tray_tooltip(kTrayId, active ? "parvolen log — listening" : "parvolen log");
}

void play_cue(app::AppHandle& app, bool start) {
  // The desktop sound theme's counterparts of the two system sounds the cues are named after.
  const char* name = start ? "Tink" : "Pop";
  const std::filesystem::path sound =
      std::filesystem::path(kSoundFolder) / (start ? "message-new-instant.oga" : "complete.oga");
  std::error_code ec;
  if (!std::filesystem::exists(sound, ec)) return;
  auto launcher = app.states().get<platform::launcher::Launcher>();
  if (!launcher) return;
  if (auto played = launcher->run_tool({"paplay", sound.string()}); !played)
    core::log::debug(kTarget, "Dictation: cue {} not played: {}", name, played.error());
}

}  // namespace dictation::commands

namespace dictation::pill {
namespace {
constexpr const char* kTarget = "app_lib::dictation::pill";
constexpr int kLiveWidth = 520, kLiveHeight = 190;
constexpr int kResultWidth = 360, kResultHeight = 260;

std::expected<void, std::string> build(app::AppHandle& app) {
  core::log::debug(kTarget, "Dictation: creating the pill window");
  platform::shell::WindowOptions options;
  options.label = kLabel;
  options.url = "/dictation-pill";
  options.title = "Dictation";
  options.width = kLiveWidth;
  options.height = kLiveHeight;
  options.visible = false;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.focus = false;
  return app.shell().create_window(options);
}

// Resizes and places the pill on the monitor it is on; a pill whose monitor is unknown stays put.
void apply_form(app::AppHandle& app, int width, int height) {
  auto& shell = app.shell();
  shell.set_window_size(kLabel, width, height);
  const auto monitor = shell.window_monitor(kLabel);
  if (!monitor || monitor->scale <= 0) return;
  const Point at = placement(*monitor, width, height);
  shell.set_window_position(kLabel, at.x, at.y);
}

bool ensure(app::AppHandle& app) {
  if (app.shell().has_window(kLabel)) return true;
  if (auto built = build(app); !built) {
    core::log::warn(kTarget, "Dictation: could not create the pill window: {}", built.error());
    return false;
  }
  return true;
}
}  // namespace

void prepare(app::AppHandle& app) {
  if (app.shell().has_window(kLabel)) return;
  if (auto built = build(app); !built) {
    core::log::warn(kTarget, "Dictation: could not prepare the pill window: {}", built.error());
    return;
  }
  core::log::debug(kTarget, "Dictation: pill window prepared");
}

void show(app::AppHandle& app) {
  if (!ensure(app)) return;
  auto& shell = app.shell();
  const bool main_visible = shell.has_window("main") && shell.is_window_visible("main");
  apply_form(app, kLiveWidth, kLiveHeight);
  shell.show_window(kLabel);
  // The live pill only reports; clicks on it belong to the application being dictated into.
  shell.set_window_ignore_cursor_events(kLabel, true);
  if (!main_visible && shell.has_window("main")) shell.hide_window("main");
}

void show_live(app::AppHandle& app) {
  if (!app.shell().has_window(kLabel)) return;
  apply_form(app, kLiveWidth, kLiveHeight);
}

void show_result(app::AppHandle& app) {
  show(app);
  if (!app.shell().has_window(kLabel)) return;
  apply_form(app, kResultWidth, kResultHeight);
  app.shell().set_window_ignore_cursor_events(kLabel, false);
}

void hide(app::AppHandle& app) {
  if (!app.shell().has_window(kLabel)) return;
  app.shell().hide_window(kLabel);
}

Point placement(const platform::shell::Monitor& monitor, int width, int height) {
  const double x = monitor.x / monitor.scale, y = monitor.y / monitor.scale;
  const double w = monitor.width / monitor.scale, h = monitor.height / monitor.scale;
  return {static_cast<int>(std::lround(x + (w - width) / 2)), static_cast<int>(std::lround(y + h - height - 96))};
}

}  // namespace dictation::pill
