/*
 * Answers two app commands about system audio by opening the default host anew on each call.
 * Listing returns the output device names as JSON, while the capture command opens a tap and
 * closes it again at once. A failure at any step becomes an error text that names the command's
 * purpose and carries the cause.
 */
#include <fmt/format.h>

#include "app/command.h"
#include "audio/capture/capture_tap.h"
#include "core/log.h"

namespace audio::capture {
using app::CommandContext;
using app::CommandResult;

namespace {

constexpr std::string_view kTarget = "app_lib::audio::capture::system";

CommandResult list_system_audio_devices_command(CommandContext&) {
  auto host = platform::audio_io::default_host();
  if (!host) return std::unexpected(fmt::format("Failed to list system audio devices: {}", host.error()));
  auto names = system_audio::list_system_devices(**host);
  if (!names) return std::unexpected(fmt::format("Failed to list system audio devices: {}", names.error()));
  return core::Json(*names);
}

CommandResult start_system_audio_capture_command(CommandContext&) {
  auto host = platform::audio_io::default_host();
  if (!host) return std::unexpected(fmt::format("Failed to start system audio capture: {}", host.error()));
  core::log::info(kTarget, "Starting system audio capture");
  auto tap = SystemAudioTap::start(**host);
  if (!tap) return std::unexpected(fmt::format("Failed to start system audio capture: {}", tap.error()));
  core::log::info(kTarget, "System audio capture started successfully");
  // The arrow reaches the unique_ptr inside the expected, so this destroys the tap and its device
  // stream before success is answered.
  tap->reset();  // the capture is only tried, not kept
  return "System audio capture started successfully";
}

}  // namespace

void register_capture_commands(app::CommandRegistry& registry) {
  registry.bind("list_system_audio_devices_command", list_system_audio_devices_command);
  registry.bind("start_system_audio_capture_command", start_system_audio_capture_command);
}

}  // namespace audio::capture
