/*
 * Probes access to the system audio by opening its source briefly and reading the outcome, since
 * the result of the open is the only sign of permission used here. A failure is sorted by its text
 * into a denial or another error, which changes the log but not the false result. The
 * screen-recording check only logs guidance, and the matching request launches the sound settings
 * tool.
 */
#include "audio/devices/permissions.h"

#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "platform/launcher/launcher.h"

namespace audio::devices {
namespace aio = platform::audio_io;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::permissions";

std::expected<void, std::string> open_system_audio(aio::Host& host) {
  auto source = host.system_audio_source();
  if (!source) return std::unexpected(source.error());
  // Both callbacks are empty: only whether the stream opens matters, and no samples are kept.
  auto stream = host.build_input_stream(
      source->first, source->second, [](const aio::SampleBlock&) {}, [](const aio::StreamError&) {});
  if (!stream) return std::unexpected(stream.error());
  core::log::info(kTarget, "✅ System audio source opened successfully");
  // The stream is a local, so it stays open during this sleep and is released on return.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return {};
}
}  // namespace

bool trigger_system_audio_permission(aio::Host& host) {
  core::log::info(kTarget, "🔐 Triggering Audio Capture permission request...");
  auto opened = open_system_audio(host);
  if (opened) {
    core::log::info(kTarget, "✅ Audio Capture permission appears to be granted");
    return true;
  }
  // Lowercased so that "Permission Denied" matches as well; either word alone is enough.
  const std::string text = core::text::ascii_lower(opened.error());
  if (text.find("permission") != std::string::npos || text.find("denied") != std::string::npos) {
    core::log::info(kTarget, "🔐 Audio Capture permission denied");
    core::log::info(kTarget, "👉 Please grant Audio Capture permission in System Settings");
  } else {
    core::log::warn(kTarget, "⚠️ Failed to open the system audio source: {}", opened.error());
  }
  return false;
}

bool trigger_system_audio_permission() {
  auto host = aio::default_host();
  if (!host) {
    core::log::warn(kTarget, "⚠️ Failed to open the system audio source: {}", host.error());
    return false;
  }
  return trigger_system_audio_permission(**host);
}

bool check_screen_recording_permission() {
  core::log::info(kTarget, "ℹ️  System audio is read from the default output's monitor source");
  core::log::info(kTarget, "📍 No permission dialog exists for it; the sound server grants it to the user's session");
  core::log::info(kTarget, "   If it fails: check the sound settings for the output device's monitor");
  return true;
}

// Success means that the tool was started, not that any setting was changed.
std::expected<void, std::string> request_screen_recording_permission(platform::launcher::Launcher& launcher) {
  core::log::info(kTarget, "🔐 Opening the sound settings (pavucontrol) for the recording device...");
  if (auto started = launcher.run_tool({"pavucontrol"}); !started) {
    core::log::error(kTarget, "❌ Failed to open the sound settings: {}", started.error());
    return std::unexpected("Failed to open the sound settings (pavucontrol): " + started.error());
  }
  core::log::info(kTarget, "✅ Opened the sound settings - check the recording device");
  return {};
}

}  // namespace audio::devices
