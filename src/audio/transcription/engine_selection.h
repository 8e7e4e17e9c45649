#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "database/repositories/endpoint_records.h"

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

// The stored choice in the record an engine's readiness check reads ({provider, model}); what the assembly
// hands both engines at start.
template <class Choice>
std::expected<std::optional<Choice>, std::string> read_engine_choice(app::AppHandle& app) {
  auto config = read_transcript_config(app);
  if (!config) return std::unexpected(config.error());
  if (!*config) return std::optional<Choice>{};
  return Choice{(*config)->provider, (*config)->model};
}

// The shared Whisper engine with the configured model loaded: reuses, switches or loads as needed.
std::expected<std::shared_ptr<whisper_engine::WhisperEngine>, std::string> get_or_init_whisper(app::AppHandle& app);

// The stored custom endpoint with the account's credentials filled in and checked; the failure is the text the
// user sees ("No custom transcription endpoint configured. ...", a refusal of the record).
std::expected<database::repositories::CustomTranscriptConfig, std::string> load_custom_endpoint(app::AppHandle& app);

}  // namespace audio::transcription
