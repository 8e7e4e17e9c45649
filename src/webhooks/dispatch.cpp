/*
 * Posts a JSON document to a webhook endpoint, signs it when the endpoint has a secret, and
 * retries failures that may pass. deliver_async prepares the request and a shared Delivery;
 * attempt and answered then call each other until the endpoint accepts, the failure is not worth
 * retrying or kMaxAttempts is reached. The Delivery carries the request and the growing result
 * from one callback to the next. deliver is the blocking form of the same path.
 */
#include "webhooks/dispatch.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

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
// What is read of a reply: the excerpt's 500 bytes, and room for a character cut off at a block's edge.
constexpr std::size_t kReadBytes = 4096;

// Headers the delivery sets itself; an endpoint's header of the same name is left out.
constexpr std::string_view kReserved[] = {"content-type", "x-parvolen-event", "x-parvolen-delivery",
                                          "x-parvolen-signature"};

// Not owned: a clock set here must outlive its use. Null stands for the system clock.
std::atomic<const core::Clock*> g_clock{nullptr};

// Header names do not depend on case, so the name is lowered before comparing, and the entries of
// kReserved must stay in lower case.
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
  // Trimming only decides whether there is a secret; the signature uses the untrimmed bytes.
  if (!core::unicode::trim(endpoint.secret).empty())
    headers.push_back({"X-Parvolen-Signature", "sha256=" + sign(endpoint.secret, body)});
  for (const auto& custom : endpoint.headers) {
    const std::string_view name = core::unicode::trim(custom.name);
    if (name.empty() || is_reserved(name)) continue;
    headers.push_back({std::string(name), custom.value});
  }
  return headers;
}

// No status means that no reply came. 429 and 500 to 599 may pass with time, while a 404 ends the
// delivery at once.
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
  // text[cut] is the first byte left out. If a three-byte character fills bytes 499 to 501, byte
  // 500 is a continuation byte, so the cut moves back to 499 and the whole character is dropped.
  std::size_t cut = kExcerptBytes;
  // Back off continuation bytes so the excerpt ends on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

namespace {

// One delivery under way: its request (the same bytes and delivery id in every attempt) and what it has seen.
struct Delivery {
  WebhookDeliveryResult result;
  core::http::Request request;
  std::function<void(WebhookDeliveryResult)> done;
};

void attempt(std::shared_ptr<Delivery> delivery);

void answered(const std::shared_ptr<Delivery>& delivery,
              std::expected<core::http::Response, core::http::Error> response) {
  WebhookDeliveryResult& result = delivery->result;
  const std::uint32_t attempt_number = result.attempts;
  // The result describes the latest attempt only: a 503 followed by a timeout must end with no
  // status and no excerpt, not with those of the 503.
  result.status.reset();
  result.response_excerpt.reset();
  if (!response) {
    result.error = "Request failed: " + response.error().message;
  } else {
    result.status = static_cast<std::uint16_t>(response->status);
    // Made valid UTF-8 first, since truncate looks for character boundaries and the excerpt later
    // goes into JSON.
    const std::string text = core::unicode::lossy_utf8(response->body);
    if (!core::unicode::trim(text).empty()) result.response_excerpt = truncate(text);
    if (response->status >= 200 && response->status <= 299) {
      core::log::info(kTarget, "Webhook delivered to {} ({}) on attempt {}", config::loggable(result.url),
                      response->status, attempt_number);
      result.success = true;
      result.error.reset();
      return delivery->done(std::move(result));
    }
    result.error = "Endpoint responded with HTTP " + std::to_string(response->status);
  }
  // A request the client refused to send would be refused again.
  const bool refused = !response && response.error().kind == core::http::ErrorKind::refused;
  if (attempt_number < kMaxAttempts && !refused && worth_retrying(result.status)) {
    // The wait doubles: 1 second after the first attempt, 2 after the second. The third fails the
    // check above, so none follows it.
    const std::chrono::seconds wait{1 << (attempt_number - 1)};
    core::log::warn(kTarget, "Webhook to {} failed ({}); retrying in {}s", config::loggable(result.url), *result.error,
                    wait.count());
    delivery->request.send_after = wait;
    return attempt(delivery);
  }
  core::log::warn(kTarget, "Webhook to {} gave up after {} attempt(s): {}", config::loggable(result.url),
                  result.attempts, *result.error);
  delivery->done(std::move(result));
}

void attempt(std::shared_ptr<Delivery> delivery) {
  // Counted before sending, so that answered sees the number of the attempt it is judging.
  ++delivery->result.attempts;
  // Sent as a copy, because a retry needs the stored request again.
  core::http::Request request = delivery->request;
  // The captured shared_ptr keeps the Delivery alive once deliver_async has returned.
  core::http::send_async(std::move(request), [delivery](auto response) { answered(delivery, std::move(response)); });
}

}  // namespace

// The request keeps the address of `clock`, so the clock must outlive the whole delivery, retries
// included. `endpoint` and `document` are used only until this returns.
void deliver_async(const config::WebhookEndpoint& endpoint, std::string_view event, const Json& document,
                   const core::Clock& clock, std::function<void(WebhookDeliveryResult)> done) {
  auto delivery = std::make_shared<Delivery>();
  delivery->result = WebhookDeliveryResult{endpoint.id, endpoint.url};
  delivery->done = std::move(done);
  // This failure and the one for the body come before any attempt: `done` runs on the caller's
  // thread before this function returns, and the result shows 0 attempts.
  if (auto forbidden = config::forbidden_header(endpoint)) {
    delivery->result.error = "Custom headers cannot set " + *forbidden + ": the request sets it itself";
    return delivery->done(std::move(delivery->result));
  }
  const std::string delivery_id = core::ids::uuid_v4();
  auto body = payload::write_document(document);
  if (!body) {
    delivery->result.error = "Failed to serialize payload: " + body.error();
    return delivery->done(std::move(delivery->result));
  }

  core::http::Request& request = delivery->request;
  request.method = "POST";
  request.url = endpoint.url;
  request.body = *body;
  // The signature covers the same string as request.body, so the body must not change after this
  // line.
  request.headers = request_headers(endpoint, event, delivery_id, *body);
  request.connect_timeout = kRequestTimeout;
  request.timeout = kRequestTimeout;
  request.clock = &clock;
  // A signed report must never reach a host the user did not name.
  request.follow_redirects = false;
  // Only the start of a reply is ever shown: whatever follows is not read.
  request.max_body = kReadBytes;
  request.cut_body = true;
  attempt(std::move(delivery));
}

WebhookDeliveryResult deliver(const config::WebhookEndpoint& endpoint, std::string_view event, const Json& document,
                              const core::Clock& clock) {
  std::promise<WebhookDeliveryResult> outcome;
  auto result = outcome.get_future();
  // Capturing the local promise by reference relies on the wait below: this frame stays until the
  // callback has set the value. It must not run on the thread that serves the callbacks, or the
  // wait would block them.
  deliver_async(endpoint, event, document, clock,
                [&outcome](WebhookDeliveryResult done) { outcome.set_value(std::move(done)); });
  return result.get();
}

const core::Clock& delivery_clock() {
  const core::Clock* clock = g_clock.load();
  return clock ? *clock : core::system_clock();
}

void set_delivery_clock(const core::Clock* clock) { g_clock.store(clock); }

}  // namespace webhooks::dispatch
