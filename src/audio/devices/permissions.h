#pragma once

#include <expected>
#include <string>

#include "platform/audio_io/audio_io.h"

namespace platform::launcher {
class Launcher;
}

namespace audio::devices {

// Opens the system-audio source (the default output's monitor) for half a second; true when it worked.
bool trigger_system_audio_permission(platform::audio_io::Host& host);
bool trigger_system_audio_permission();

// Logs guidance and answers true without asking anything: not a basis for decisions.
bool check_screen_recording_permission();

// Opens the desktop's sound settings (pavucontrol).
std::expected<void, std::string> request_screen_recording_permission(platform::launcher::Launcher& launcher);

}  // namespace audio::devices
