/*
 * Replaces the credentials in a transcription record with the hosted account's current ones when
 * its address is the hosted one, and leaves other records alone.
 */
#include "settings/custom_transcript_endpoint.h"

#include "core/log.h"
#include "settings/hosted_account.h"
#include "settings/log_target.h"

namespace api {

using database::repositories::CustomTranscriptConfig;
using detail::kLogTarget;

void heal_hosted_auth(CustomTranscriptConfig& config, app::AppHandle& app) {
  if (!is_hosted_inference_endpoint(config.endpoint)) return;
  if (auto auth = hosted_auth(app)) {
    config.api_key = auth->api_key;
    config.extra_headers = auth->headers;
    core::log::info(kLogTarget, "Resolved current parvolen cloud credentials");
    return;
  }
  // Stale credentials are dropped, not kept; the caller gets no error, only a record without a
  // key.
  config.api_key.reset();
  config.extra_headers.reset();
  core::log::warn(kLogTarget, "parvolen cloud endpoint configured but no account connected; request will 401");
}

}  // namespace api
