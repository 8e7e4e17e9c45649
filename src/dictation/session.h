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
// Starts live partial results on the running session's microphone (nothing when none runs).
void begin_live(app::AppHandle& app, std::vector<std::string> vocabulary, std::string language, bool boost,
                std::uint64_t generation);
// Stops the microphone (after a 250 ms tail), plays the stop cue while `generation` is current, and
// transcribes what the live worker has not.
std::expected<DictationResult, std::string> finish(app::AppHandle& app, const settings::DictationSettings& settings,
                                                   const std::vector<std::string>& vocabulary,
                                                   std::uint64_t generation);
// Drops the microphone and the live worker without transcribing; the session is no longer active.
void cancel();
// Holds a microphone (by name; none: the default input) open between dictations so that the next one
// begins with the moment before its press, or lets it go (none). A live capture for the same name stays.
void set_standby(std::optional<std::optional<std::string>> hold);

// 16 kHz samples through the installed model: Parakeet or Canary before Whisper, loading one when none is.
std::expected<std::string, std::string> transcribe(std::vector<float> samples, const std::string& language,
                                                   const std::vector<std::string>& vocabulary, bool boost);

// Loads the installed model in the background before the first dictation needs it; outside a meeting only.
void warm_up();

// Why a recording is kept or not, and what to warn about (capture rate samples; `lead` were pre-roll).
bool has_speech(const std::vector<float>& samples, std::size_t lead, std::uint32_t rate);
std::optional<std::string> notice_for(const std::vector<float>& samples, std::uint32_t rate, bool reconnected);
// The microphone's current level, 0 to 1.
float level();

// The dictation language: the setting, or the transcription language preference for "auto".
std::string resolve_language(const settings::DictationSettings& settings);

// 16-bit mono WAV bytes of 16 kHz samples (clipped, NaN as silence).
std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples);

}  // namespace dictation::session
