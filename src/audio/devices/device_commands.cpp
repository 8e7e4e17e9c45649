/*
 * Puts the device list, the permission checks and the level monitor behind named commands. Each
 * handler calls one function of the device layer and turns its outcome into a command result, with
 * most failures prefixed by what was being attempted. The handlers keep no state here; what they
 * need comes from the command context or a freshly opened default host.
 */
#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/command.h"
#include "audio/devices/discovery.h"
#include "audio/devices/level_monitor.h"
#include "audio/devices/permissions.h"
#include "audio/devices/playback_monitor.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/launcher/launcher.h"

namespace audio::devices {
using app::CommandContext;
using app::CommandResult;
using core::Json;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::recording_commands";

CommandResult get_audio_devices(CommandContext&) {
  auto list = list_audio_devices();
  if (!list) return std::unexpected(fmt::format("Failed to list audio devices: {}", list.error()));
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& d : *list) out.push_back(to_json(d));
  return Json(out);
}

CommandResult get_active_audio_output(CommandContext&) {
  auto host = platform::audio_io::default_host();
  if (!host) return std::unexpected(fmt::format("Failed to get audio output info: {}", host.error()));
  // The qualified name is needed: unqualified, the handler itself would hide the device layer's
  // function of the same name.
  auto info = audio::devices::get_active_audio_output(**host);
  if (!info) return std::unexpected(fmt::format("Failed to get audio output info: {}", info.error()));
  return Json(to_json(*info));
}

CommandResult trigger_microphone_permission(CommandContext&) { return trigger_audio_permission(); }

// The permission check runs as a blocking task on the runtime, and get() holds this handler until
// it ends. An exception carried through the future becomes an error result here instead of leaving
// the command.
CommandResult trigger_system_audio_permission_command(CommandContext& ctx) {
  try {
    return ctx.app.runtime().run_blocking([] { return trigger_system_audio_permission(); }).get();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Task join error: {}", e.what()));
  }
}

CommandResult request_screen_recording_permission_command(CommandContext& ctx) {
  // The launcher is taken from the application's shared state, so it must be registered there
  // before this command runs.
  auto launcher = ctx.app.states().get<platform::launcher::Launcher>();
  if (auto opened = request_screen_recording_permission(*launcher); !opened) return std::unexpected(opened.error());
  return nullptr;
}

CommandResult check_screen_recording_permission_command(CommandContext&) { return check_screen_recording_permission(); }

// Answers true when the host opens and its devices can be listed, even if that list is empty. A
// host that does not open gives false, not an error.
CommandResult check_system_audio_permissions_command(CommandContext&) {
  auto host = platform::audio_io::default_host();
  return host && (*host)->devices().has_value();
}

CommandResult start_audio_level_monitoring(CommandContext& ctx) {
  auto names = ctx.args.strings("deviceNames");
  std::string listed;
  // Dumping each name as JSON quotes and escapes it, so the names Mic and Line are logged as
  // ["Mic", "Line"].
  for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + Json(n).dump();
  core::log::info(kTarget, "Starting audio level monitoring for devices: [{}]", listed);
  auto& app = ctx.app;
  // The callback holds the application by reference and may be called after this handler has
  // returned, so the application must outlive the monitoring. It reports success for each payload,
  // whatever becomes of the event.
  auto started = level_monitor::start_monitoring(
      [&app](const Json& payload) -> std::expected<void, std::string> {
        app.emit("audio-levels", payload);
        return {};
      },
      names);
  if (!started) return std::unexpected(fmt::format("Failed to start audio level monitoring: {}", started.error()));
  return nullptr;
}

CommandResult stop_audio_level_monitoring(CommandContext&) {
  core::log::info(kTarget, "Stopping audio level monitoring");
  if (auto stopped = level_monitor::stop_monitoring(); !stopped)
    return std::unexpected(fmt::format("Failed to stop audio level monitoring: {}", stopped.error()));
  return nullptr;
}

CommandResult is_audio_level_monitoring(CommandContext&) { return level_monitor::is_monitoring(); }

}  // namespace

void register_device_commands(app::CommandRegistry& registry) {
  registry.bind("get_audio_devices", get_audio_devices);
  // The cast picks the handler, since the name here also covers the device layer's function that
  // takes a host.
  registry.bind("get_active_audio_output", static_cast<CommandResult (*)(CommandContext&)>(get_active_audio_output));
  registry.bind("trigger_microphone_permission", trigger_microphone_permission);
  registry.bind("trigger_system_audio_permission_command", trigger_system_audio_permission_command);
  registry.bind("request_screen_recording_permission_command", request_screen_recording_permission_command);
  registry.bind("check_screen_recording_permission_command", check_screen_recording_permission_command);
  registry.bind("check_system_audio_permissions_command", check_system_audio_permissions_command);
  registry.bind("start_audio_level_monitoring", start_audio_level_monitoring);
  registry.bind("stop_audio_level_monitoring", stop_audio_level_monitoring);
  registry.bind("is_audio_level_monitoring", is_audio_level_monitoring);
}

}  // namespace audio::devices
