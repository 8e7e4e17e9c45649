#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace app {
class AppHandle;
}  // namespace app

// The user's webhook endpoints: the list in "webhooks.json", each signing secret in the credential store.
namespace webhooks::config {

using core::Json;

inline constexpr const char* kStoreFile = "webhooks.json";
inline constexpr const char* kEndpointsKey = "endpoints";

struct WebhookHeader {
  std::string name;
  std::string value;
};

struct WebhookIncludes {
  bool summary = true;
  bool transcript = true;
  bool segments = false;
  bool parvolen_metadata = true;
  bool action_items = true;
};

struct WebhookEndpoint {
  std::string id;
  std::string label;
  std::string url;
  bool enabled = true;
  std::string secret;
  std::vector<WebhookHeader> headers;
  WebhookIncludes includes;
  bool auto_send = true;

  // The URL as it is checked, stored and sent: without the blanks a paste leaves around it.
  void normalise();
  // The first rule the endpoint breaks, as the text the settings page shows.
  std::expected<void, std::string> validate() const;
};

struct WebhookAvailability {
  std::size_t auto_send_count = 0;
  std::size_t total_count = 0;
};

// Reads a record as the interface and the store write it (an object) or as an array of its values in
// declaration order; the reader's description of the first mismatch on failure.
std::expected<WebhookEndpoint, std::string> read_endpoint(const Json& value);
std::expected<WebhookIncludes, std::string> read_includes(const Json& value);

// The eight keys in declaration order.
Json to_json(const WebhookEndpoint& endpoint);
Json to_json(const std::vector<WebhookEndpoint>& endpoints);
Json to_json(const WebhookIncludes& includes);
Json to_json(const WebhookAvailability& availability);

// The credential-store entry of an endpoint's secret, named after where earlier versions kept it.
std::string secret_entry(std::string_view endpoint_id);
// The entry of an endpoint's other credentials: its header values and the password of its URL.
std::string credentials_entry(std::string_view endpoint_id);
// The key by which a record in the file names that entry.
inline constexpr const char* kCredentialsKey = "credentialRef";

// A URL's password and the URL without it, as typed otherwise ("https://ann@host/hook"); none when it has none.
struct UrlPassword {
  std::string url;
  std::optional<std::string> password;
};
UrlPassword split_password(std::string_view url);
std::string with_password(std::string_view url, std::string_view password);
// The URL as the log shows it: never with its password.
std::string loggable(std::string_view url);
// Header names a custom header may not take: the HTTP layer sets them from the request itself.
std::optional<std::string> forbidden_header(const WebhookEndpoint& endpoint);

std::expected<std::vector<WebhookEndpoint>, std::string> load_endpoints(app::AppHandle& app);
// Replaces the whole stored list.
std::expected<void, std::string> save_endpoints(app::AppHandle& app, const std::vector<WebhookEndpoint>& endpoints);

// Removes the secret's entry of an endpoint that left the list; a failure is only logged, as the list is
// already saved without it.
void remove_secret(app::AppHandle& app, std::string_view endpoint_id);

// Held around a load, change and save of the list, so overlapping edits lose nothing.
std::mutex& list_mutex();

WebhookAvailability availability(const std::vector<WebhookEndpoint>& endpoints);

}  // namespace webhooks::config
