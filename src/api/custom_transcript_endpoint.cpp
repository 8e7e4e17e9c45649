/*
 * Checks a custom transcription endpoint, adds its headers to a request and refreshes the
 * credentials of the hosted one.
 */
#include "api/custom_transcript_endpoint.h"

#include "api/meeting_pool.h"
#include "core/log.h"
#include "core/text.h"
#include "parvolen/credentials.h"

namespace api {

using audio::transcription::cloud_provider::CustomTranscriptConfig;
using detail::kTarget;

std::expected<void, std::string> validate(const CustomTranscriptConfig& config) {
  // A trimmed copy is tested, so a blank text counts as missing; config itself stays as it is.
  const std::string endpoint(core::text::trim(config.endpoint));
  if (endpoint.empty()) return std::unexpected("Endpoint URL is required");
  if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://"))
    return std::unexpected("Endpoint must start with http:// or https://");
  if (config.protocol != "openai" && config.protocol != "deepgram")
    return std::unexpected("Unknown protocol '" + config.protocol + "'. Use 'openai' or 'deepgram'.");
  return {};
}

void apply_extra_headers(const CustomTranscriptConfig& config, core::http::Request& request) {
  if (!config.extra_headers) return;
  // A blank name cannot form a header and is skipped; an empty value is still added.
  for (const auto& [name, value] : *config.extra_headers)
    if (!core::text::is_blank(name)) request.headers.push_back({name, value});
}

void heal_hosted_auth(CustomTranscriptConfig& config, app::AppHandle& app) {
  // Any other endpoint keeps its own key and headers.
  if (!parvolen::credentials::is_hosted_inference_endpoint(config.endpoint)) return;
  if (auto auth = parvolen::credentials::hosted_auth(app)) {
    config.api_key = auth->api_key;
    config.extra_headers = auth->headers;
    core::log::info(kTarget, "Resolved current parvolen cloud credentials");
    return;
  }
  // Cleared so that credentials left from an account no longer connected are not sent.
  config.api_key.reset();
  config.extra_headers.reset();
  core::log::warn(kTarget, "parvolen cloud endpoint configured but no account connected; request will 401");
}

}  // namespace api
