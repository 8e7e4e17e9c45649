/*
 * Keeps one capture backend choice for all callers and translates it to and from text. The free
 * functions at the end reach the single shared instance, whose shared mutex lets reads run side by
 * side while a change has it alone.
 */
#include "audio/backend_config.h"

#include <mutex>

#include "core/log.h"
#include "core/unicode_text.h"

namespace audio {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::capture::backend_config";

BackendConfig& shared_config() {
  static BackendConfig config;  // created once, even when first used from several threads
  return config;
}

}  // namespace

// Nothing is trimmed: "Core_Audio" gives CoreAudio, while "core audio" with a space gives nothing.
std::optional<AudioCaptureBackend> backend_from_string(std::string_view text) {
  const std::string lowered = core::unicode::lower(text);
  if (lowered == "screencapturekit") return AudioCaptureBackend::ScreenCaptureKit;
  if (lowered == "coreaudio" || lowered == "core_audio") return AudioCaptureBackend::CoreAudio;
  return std::nullopt;
}

std::string to_string(AudioCaptureBackend backend) {
  return backend == AudioCaptureBackend::ScreenCaptureKit ? "screencapturekit" : "coreaudio";
}

std::string variant_name(AudioCaptureBackend backend) {
  return backend == AudioCaptureBackend::ScreenCaptureKit ? "ScreenCaptureKit" : "CoreAudio";
}

// Each id has to equal what to_string gives, so that an id picked from this list reads back
// through backend_from_string.
std::vector<BackendInfo> backend_infos() {
  return {
      {"screencapturekit", "ScreenCaptureKit",
       "Apple's ScreenCaptureKit framework - Higher level API with good compatibility"},
      {"coreaudio", "Core Audio", "Direct Core Audio API - Lower latency, more control over audio pipeline"},
  };
}

AudioCaptureBackend BackendConfig::get() const {
  std::shared_lock lock(mutex_);
  return backend_;
}

void BackendConfig::set(AudioCaptureBackend backend) {
  // Logged before the lock is taken, so readers don't wait for the log.
  core::log::info(kTarget, "Switching audio capture backend to: {}", variant_name(backend));
  std::unique_lock lock(mutex_);
  backend_ = backend;
}

namespace backend_config {
AudioCaptureBackend get_current_backend() { return shared_config().get(); }
void set_current_backend(AudioCaptureBackend backend) { shared_config().set(backend); }
}  // namespace backend_config

}  // namespace audio
