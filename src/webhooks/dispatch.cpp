#include "webhooks/dispatch.h"

#include <atomic>
#include <chrono>

#include "core/hashing.h"
#include "core/http_client.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode_text.h"
#include "webhooks/payload.h"

namespace webhooks::dispatch {
namespace {

constexpr std::string_view kTarget = "app_lib::webhooks::dispatch";
constexpr std::uint32_t kMaxAttempts = 3;
constexpr std::chrono::seconds kRequestTimeout{15};

// Headers the delivery sets itself; an endpoint's header of the same name is left out.
constexpr std::string_view kReserved[] = {"content-type", "x-parvolen-event", "x-parvolen-delivery",
                                          "x-parvolen-signature"};

std::atomic<const core::Clock*> g_clock{nullptr};

bool is_reserved(std::string_view name) {
  const std::string lower = core::text::ascii_lower(name);
  for (auto reserved : kReserved)
    if (lower == reserved) return true;
  return false;
}

std::vector<core::http::Header> request_headers(const config::WebhookEndpoint& endpoint, std::string_view event,
                                                const std::string& delivery_id, std::string_view body) {
  std::vector<core::http::Header> headers{{"Content-Type", "application/json"},
                                          {"X-Parvolen-Event", std::string(event)},
                                          {"X-Parvolen-Delivery", delivery_id},
                                          {"User-Agent", kUserAgent}};
  if (!core::unicode::trim(endpoint.secret).empty())
    headers.push_back({"X-Parvolen-Signature", "sha256=" + sign(endpoint.secret, body)});
  for (const auto& custom : endpoint.headers) {
    const std::string_view name = core::unicode::trim(custom.name);
    if (name.empty() || is_reserved(name)) continue;
    headers.push_back({std::string(name), custom.value});
  }
  return headers;
}

bool worth_retrying(const std::optional<std::uint16_t>& status) {
  return !status || *status == 429 || (*status >= 500 && *status <= 599);
}

}  // namespace

Json WebhookDeliveryResult::to_json() const {
  return Json{{"endpointId", endpoint_id},
              {"url", url},
              {"success", success},
              {"status", status ? Json(*status) : Json(nullptr)},
              {"attempts", attempts},
              {"error", error ? Json(*error) : Json(nullptr)},
              {"responseExcerpt", response_excerpt ? Json(*response_excerpt) : Json(nullptr)}};
}

std::string sign(std::string_view secret, std::string_view body) {
  return core::hashing::to_hex(core::hashing::hmac_sha256(secret, body));
}

std::string truncate(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  std::size_t cut = kExcerptBytes;
  // Back off continuation bytes so the excerpt ends on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

WebhookDeliveryResult deliver(const config::WebhookEndpoint& endpoint, std::string_view event, const Json& document,
                              const core::Clock& clock) {
  WebhookDeliveryResult result{endpoint.id, endpoint.url};
  const std::string delivery_id = core::ids::uuid_v4();
  auto body = payload::write_document(document);
  if (!body) {
    result.error = "Failed to serialize payload: " + body.error();
    return result;
  }

  core::http::Request request;
  request.method = "POST";
  request.url = endpoint.url;
  request.body = *body;
  request.headers = request_headers(endpoint, event, delivery_id, *body);
  request.connect_timeout = kRequestTimeout;
  request.timeout = kRequestTimeout;
  request.clock = &clock;
  // A signed report must never reach a host the user did not name.
  request.follow_redirects = false;

  for (std::uint32_t attempt = 1;; ++attempt) {
    result.attempts = attempt;
    result.status.reset();
    result.response_excerpt.reset();
    auto response = core::http::send(request);
    if (!response) {
      result.error = "Request failed: " + response.error().message;
    } else {
      result.status = static_cast<std::uint16_t>(response->status);
      const std::string text = core::unicode::lossy_utf8(response->body);
      if (!core::unicode::trim(text).empty()) result.response_excerpt = truncate(text);
      if (response->status >= 200 && response->status <= 299) {
        core::log::info(kTarget, "Webhook delivered to {} ({}) on attempt {}", endpoint.url, response->status, attempt);
        result.success = true;
        result.error.reset();
        return result;
      }
      result.error = "Endpoint responded with HTTP " + std::to_string(response->status);
    }
    if (attempt >= kMaxAttempts || !worth_retrying(result.status)) break;
    const std::chrono::seconds wait{1 << (attempt - 1)};
    core::log::warn(kTarget, "Webhook to {} failed ({}); retrying in {}s", endpoint.url, *result.error, wait.count());
    core::sleep_for(clock, wait);
  }
  core::log::warn(kTarget, "Webhook to {} gave up after {} attempt(s): {}", endpoint.url, result.attempts,
                  *result.error);
  return result;
}

const core::Clock& delivery_clock() {
  const core::Clock* clock = g_clock.load();
  return clock ? *clock : core::system_clock();
}

void set_delivery_clock(const core::Clock* clock) { g_clock.store(clock); }

}  // namespace webhooks::dispatch
