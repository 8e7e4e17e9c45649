#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "webhooks/config.h"

// Signed delivery of webhook documents, with at most three attempts per delivery.
namespace webhooks::dispatch {

using core::Json;

inline constexpr const char* kUserAgent = "ParvolenLog-Webhook/1";
inline constexpr std::size_t kExcerptBytes = 500;

struct WebhookDeliveryResult {
  std::string endpoint_id;
  std::string url;
  bool success = false;
  std::optional<std::uint16_t> status;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::string> response_excerpt;

  Json to_json() const;
};

// HMAC-SHA256 of the body with the secret's bytes as stored, in lower-case hexadecimal.
std::string sign(std::string_view secret, std::string_view body);
// At most 500 bytes, cut on a character boundary with "…" appended when longer.
std::string truncate(std::string_view text);

// Never fails: every failure is told in the result. Waits between attempts on `clock`.
WebhookDeliveryResult deliver(const config::WebhookEndpoint& endpoint, std::string_view event, const Json& document,
                              const core::Clock& clock);
// The same without holding a thread: the attempts and the waits between them run on the HTTP client's own
// thread, and `done` runs there with the result (so it must be short).
void deliver_async(const config::WebhookEndpoint& endpoint, std::string_view event, const Json& document,
                   const core::Clock& clock, std::function<void(WebhookDeliveryResult)> done);

// The clock the commands' deliveries wait on; the real one unless a test sets its own (null restores it).
const core::Clock& delivery_clock();
void set_delivery_clock(const core::Clock* clock);

}  // namespace webhooks::dispatch
