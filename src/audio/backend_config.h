#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

// The process-wide choice of how system audio is captured. It starts as CoreAudio in every process and is
// never restored from stored preferences.
namespace audio {

enum class AudioCaptureBackend { ScreenCaptureKit, CoreAudio };

inline constexpr AudioCaptureBackend kAllBackends[] = {AudioCaptureBackend::ScreenCaptureKit,
                                                       AudioCaptureBackend::CoreAudio};

// Full Unicode lower-casing, then an exact match: "coreaudio", "core_audio" or "screencapturekit".
std::optional<AudioCaptureBackend> backend_from_string(std::string_view text);
// "screencapturekit" or "coreaudio".
std::string to_string(AudioCaptureBackend backend);
// The variant name used in log lines ("ScreenCaptureKit", "CoreAudio").
std::string variant_name(AudioCaptureBackend backend);

struct BackendInfo {
  std::string id;
  std::string name;
  std::string description;
};
std::vector<BackendInfo> backend_infos();

class BackendConfig {
 public:
  AudioCaptureBackend get() const;
  void set(AudioCaptureBackend backend);

 private:
  mutable std::shared_mutex mutex_;
  AudioCaptureBackend backend_ = AudioCaptureBackend::CoreAudio;
};

namespace backend_config {
AudioCaptureBackend get_current_backend();
void set_current_backend(AudioCaptureBackend backend);
}  // namespace backend_config

}  // namespace audio
