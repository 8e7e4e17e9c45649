#pragma once

#include <expected>
#include <string>

#include "audio/transcription/cloud_provider_config.h"
#include "core/http_client.h"

namespace app {
class AppHandle;
}

// Operations of the custom transcription endpoint record.
namespace api {

std::expected<void, std::string> validate(const audio::transcription::cloud_provider::CustomTranscriptConfig& config);
void apply_extra_headers(const audio::transcription::cloud_provider::CustomTranscriptConfig& config,
                         core::http::Request& request);
// For the hosted endpoint: the current account's key and header (both cleared without an account).
void heal_hosted_auth(audio::transcription::cloud_provider::CustomTranscriptConfig& config, app::AppHandle& app);

}  // namespace api
