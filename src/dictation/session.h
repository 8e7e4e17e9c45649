#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "dictation/settings.h"

namespace app {
class AppHandle;
}

// One dictation's microphone and its transcription.
namespace dictation::session {

struct DictationResult {
  std::string text;
  std::string raw;  // before vocabulary correction
  std::string language;
  std::optional<std::string> notice;
  std::uint64_t transcribe_ms = 0;
  float duration_seconds = 0;
};

// Opens the microphone (the named input, or the default one) for a new session; refused while a session
// is active or a meeting is recorded.
std::expected<void, std::string> open(const std::optional<std::string>& device);
// Waits (5 s at most) until the microphone delivers, then marks the session active.
std::expected<void, std::string> start();
// Stops the microphone and transcribes what it heard.
std::expected<DictationResult, std::string> finish(app::AppHandle& app, const settings::DictationSettings& settings,
                                                   const std::vector<std::string>& vocabulary);
// Drops the microphone without transcribing; the session is no longer active.
void cancel();
// The microphone's current level, 0 to 1.
float level();

// The dictation language: the setting, or the transcription language preference for "auto".
std::string resolve_language(const settings::DictationSettings& settings);

// 16-bit mono WAV bytes of 16 kHz samples (clipped, NaN as silence).
std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples);

}  // namespace dictation::session
