#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "audio/transcription/cloud_provider_config.h"
#include "core/http_client.h"

// The settings commands of the interface: summary model and provider keys, summary language and custom
// vocabulary, the two custom endpoints, transcription settings, the legacy profile backend, external links.
namespace api {

inline constexpr std::size_t kMaxVocabularyTerms = 50;
inline constexpr std::size_t kMaxVocabularyTermLength = 40;  // Unicode scalar values

// Trimmed, cut to 40 scalars, blanks dropped, the first spelling of each lower-case form kept, at most 50.
std::vector<std::string> clean_vocabulary(const std::vector<std::string>& terms);
// What the Whisper engine's vocabulary bias becomes: the terms joined by ", ", none for an empty list.
std::optional<std::string> vocabulary_bias_text(const std::vector<std::string>& terms);

// {"status": "success", "message": message}
core::Json saved(std::string_view message);

// Hands `url` to the desktop as one argument; refuses a text beginning with "-" before starting anything.
std::expected<void, std::string> open_external_url(app::AppHandle& app, std::string_view url);

// Operations of the custom transcription endpoint record.
std::expected<void, std::string> validate(const audio::transcription::cloud_provider::CustomTranscriptConfig& config);
void apply_extra_headers(const audio::transcription::cloud_provider::CustomTranscriptConfig& config,
                         core::http::Request& request);
// For the hosted endpoint: the current account's key and header (both cleared without an account).
void heal_hosted_auth(audio::transcription::cloud_provider::CustomTranscriptConfig& config, app::AppHandle& app);

// The legacy profile backend's base address.
inline constexpr const char* kProfileBackendUrl = "http://localhost:5167";

void register_settings_commands(app::CommandRegistry& registry);
void register_custom_openai_commands(app::CommandRegistry& registry);
void register_transcript_settings_commands(app::CommandRegistry& registry);
void register_profile_commands(app::CommandRegistry& registry);

}  // namespace api
