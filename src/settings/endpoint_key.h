#pragma once

#include <expected>
#include <string>

#include "app/command.h"
#include "core/text.h"
#include "settings/hosted_account.h"

namespace api::detail {

inline constexpr const char* kNeedsAccount =
    "parvolen cloud requires a connected parvolen account. Connect your API key in Settings → parvolen first.";

// The hosted endpoint is called with the account's own key and headers, never with one the page sent; any other
// endpoint with the "apiKey" given, when there is one.
template <class Config>
std::expected<void, std::string> fill_endpoint_key(app::CommandContext& ctx, Config& config) {
  if (is_hosted_inference_endpoint(config.endpoint)) {
    auto auth = hosted_auth(ctx.app);
    if (!auth) return std::unexpected(std::string(kNeedsAccount));
    config.api_key = auth->api_key;
    config.extra_headers = auth->headers;
  } else if (auto key = ctx.args.opt_text("apiKey"); key && !core::text::is_blank(*key)) {
    config.api_key = *key;
  }
  return {};
}

}  // namespace api::detail
