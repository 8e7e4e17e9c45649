#pragma once

#include <expected>
#include <string>

#include "app/command.h"
#include "core/http_status.h"
#include "core/text.h"
#include "settings/hosted_account.h"

namespace api::detail {

inline constexpr const char* kNeedsAccount =
    "parvolen cloud requires a connected parvolen account. Connect your API key in Settings → parvolen first.";

inline constexpr const char* kKeyNotSendable = "API keys cannot hold line breaks or other control characters";

// A key goes out in a header: one HTTP does not allow would fail every call made with it, so it is refused
// when it is saved.
inline std::expected<void, std::string> sendable_key(std::string_view key) {
  if (core::http::is_valid_header_value(key)) return {};
  return std::unexpected(std::string(kKeyNotSendable));
}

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
    if (auto sendable = sendable_key(*key); !sendable) return sendable;
    config.api_key = *key;
  }
  return {};
}

}  // namespace api::detail
