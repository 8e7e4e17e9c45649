#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace app {
class AppHandle;
}
namespace whisper_engine {
class WhisperEngine;
}

namespace audio::transcription {

inline constexpr const char* kDefaultProvider = "parakeet";
inline constexpr const char* kDefaultModel = "razed-azurar-pro-int8";
inline constexpr const char* kWhisperFallbackModel = "small";

// The stored speech-to-text choice; no settings row reads as the default (parakeet, its default model).
struct TranscriptConfig {
  std::string provider;
  std::string model;
};
std::expected<std::optional<TranscriptConfig>, std::string> read_transcript_config(app::AppHandle& app);

// The shared Whisper engine with the configured model loaded: reuses, switches or loads as needed.
std::expected<std::shared_ptr<whisper_engine::WhisperEngine>, std::string> get_or_init_whisper(app::AppHandle& app);

}  // namespace audio::transcription
