/*
 * Reads, checks and stores the webhook endpoints, splitting each one between two places: the store
 * file keeps the plain settings, while the credential store keeps the secret, the header values
 * and the URL password. Loading parses every record, fills in the credentials and moves out those
 * still found in the file; saving writes the credentials first and then the stripped records. Both
 * halves are tied together by the endpoint's id, from which the entry names are built. Callers
 * hold list_mutex() around a load and around a whole load, change and save.
 */
#include "webhooks/config.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/http_status.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode_text.h"
#include "core/url.h"
#include "database/repositories/credential_store.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/entry_names.h"
#include "platform/kv_store/kv_store.h"

namespace webhooks::config {
namespace {

constexpr std::string_view kTarget = "app_lib::webhooks::config";
namespace jr = core::json_reader;
namespace credentials = platform::credentials;
template <class T>
using Read = std::expected<T, std::string>;

// A record's fields by key when it is an object, by position when it is an array of its values.
class Fields {
 public:
  // Refuses anything that is neither object nor array, and arrays with more than `count` values. A
  // shorter array passes: its missing trailing values count as absent fields.
  static Read<Fields> of(const Json& record, std::string_view name, std::size_t count) {
    if (!record.is_object() && !record.is_array())
      return std::unexpected(jr::invalid_type(record, "struct " + std::string(name)));
    if (record.is_array() && record.size() > count)
      return std::unexpected(jr::invalid_length(record.size(), expected_length(name, count)));
    return Fields(record, name, count);
  }

  // Null when the field is absent.
  const Json* optional(std::size_t index, std::string_view key) const {
    if (record_.is_array()) return index < record_.size() ? &record_[index] : nullptr;
    auto it = record_.find(key);
    return it == record_.end() ? nullptr : &*it;
  }

  // The error depends on the form of the record: an object lacks a named field, an array is too
  // short. For example, a WebhookEndpoint given as two values has no index 2 for `url`, so the
  // error reports length 2 against "struct WebhookEndpoint with 8 elements".
  Read<const Json*> required(std::size_t index, std::string_view key) const {
    if (const Json* found = optional(index, key)) return found;
    if (record_.is_array()) return std::unexpected(jr::invalid_length(record_.size(), expected_length(name_, count_)));
    return std::unexpected(jr::missing_field(key));
  }

 private:
  Fields(const Json& record, std::string_view name, std::size_t count) : record_(record), name_(name), count_(count) {}
  static std::string expected_length(std::string_view name, std::size_t count) {
    return "struct " + std::string(name) + " with " + std::to_string(count) + " elements";
  }
  // Held by reference, as are the values the lookups point to: the record must outlive this object
  // and every pointer taken from it.
  const Json& record_;
  std::string_view name_;
  std::size_t count_;
};

// Reads a present field into `out`; absent leaves the default.
template <class T, class Reader>
Read<void> take(const Json* field, T& out, Reader reader) {
  // Only a missing field keeps the default. A JSON null is a present value and goes to the reader.
  if (!field) return {};
  auto read = reader(*field);
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

Read<WebhookHeader> read_header(const Json& value) {
  auto fields = Fields::of(value, "WebhookHeader", 2);
  if (!fields) return std::unexpected(fields.error());
  WebhookHeader header;
  // Both fields are required, and the indexes are their positions in the array form.
  for (auto [index, key, out] : {std::tuple{0u, "name", &header.name}, std::tuple{1u, "value", &header.value}}) {
    auto field = fields->required(index, key);
    if (!field) return std::unexpected(field.error());
    if (auto read = take(*field, *out, jr::read_text); !read) return std::unexpected(read.error());
  }
  return header;
}

Read<std::vector<WebhookHeader>> read_headers(const Json& value) {
  if (!value.is_array()) return std::unexpected(jr::invalid_type(value, "a sequence"));
  std::vector<WebhookHeader> headers;
  for (const Json& item : value) {
    auto header = read_header(item);
    if (!header) return std::unexpected(header.error());
    headers.push_back(std::move(*header));
  }
  return headers;
}

// Needs an already parsed URL. A missing host and an empty one are refused alike.
Read<void> check_scheme_and_host(const core::url::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https")
    return std::unexpected("Webhook URL must use http or https, got '" + std::string(url.scheme()) + "'");
  if (!url.host() || url.host()->empty()) return std::unexpected(std::string("Webhook URL must include a host"));
  return {};
}

std::shared_ptr<credentials::CredentialStore> secrets(app::AppHandle& app) {
  return database::repositories::credential_store(app);
}

Read<std::shared_ptr<platform::kv_store::Store>> open_store() {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::unexpected("Failed to open webhook store: " + store.error());
  return *store;
}

// What an endpoint keeps in the credential store besides its secret.
struct Credentials {
  std::vector<std::string> header_values;  // by header position
  std::optional<std::string> password;
  bool empty() const {
    return !password && std::ranges::all_of(header_values, [](const std::string& v) { return v.empty(); });
  }
};

// Collects everything but the signing secret, which has an entry of its own. Blank header values
// are kept too, because position is the only link between a value and its header.
Credentials credentials_of(const WebhookEndpoint& endpoint) {
  Credentials held;
  for (const auto& header : endpoint.headers) held.header_values.push_back(header.value);
  held.password = split_password(endpoint.url).password;
  return held;
}

std::string to_entry(const Credentials& held) {
  Json entry{{"headers", held.header_values}};
  if (held.password) entry["password"] = *held.password;
  return core::to_compact(entry);
}

// Never fails: parsing runs without exceptions, and text that is not a JSON object yields empty
// credentials. A header value that is not a string becomes a blank instead of being skipped, so
// the values after it stay at their headers' positions.
Credentials from_entry(std::string_view text) {
  Credentials held;
  const Json entry = Json::parse(text, nullptr, false);
  if (!entry.is_object()) return held;
  if (auto it = entry.find("headers"); it != entry.end() && it->is_array())
    for (const Json& value : *it) held.header_values.push_back(value.is_string() ? value.get<std::string>() : "");
  if (auto it = entry.find("password"); it != entry.end() && it->is_string()) held.password = it->get<std::string>();
  return held;
}

// The record as the file keeps it: no secret, no header value, no password; a reference to their entry.
Json file_record(const WebhookEndpoint& endpoint) {
  // Starts from the full record, which holds the credentials in plain, and blanks them one by one.
  // A new credential field in to_json must be blanked here as well, or it would reach the file.
  Json record = to_json(endpoint);
  record["secret"] = "";
  for (Json& header : record["headers"]) header["value"] = "";
  record["url"] = split_password(endpoint.url).url;
  // Written only when there is something to fetch: fill_credentials looks up the second entry only
  // if it finds this key.
  if (!credentials_of(endpoint).empty()) record[kCredentialsKey] = credentials_entry(endpoint.id);
  return record;
}

// Whether the file still holds a credential in plain (written by an earlier version).
bool holds_plain_credentials(const WebhookEndpoint& endpoint) {
  return !endpoint.secret.empty() || !credentials_of(endpoint).empty();
}

// Fills what the file leaves out from the endpoint's entry; a value the file still holds wins (it is newer
// than any entry and moves into it next).
std::expected<void, credentials::Error> fill_credentials(credentials::CredentialStore& entries, const Json& record,
                                                         WebhookEndpoint& endpoint) {
  // An endpoint without a stored secret is normal, so a lookup that finds nothing leaves the
  // secret blank without a warning. Only a failing lookup is an error.
  if (endpoint.secret.empty()) {
    auto secret = credentials::lookup(entries, credentials::kService, secret_entry(endpoint.id));
    if (!secret) return std::unexpected(secret.error());
    if (*secret) endpoint.secret = std::move(**secret);
  }
  // Only the presence of the key counts; the entry's name is built from the id again. A record in
  // array form has no keys and ends here.
  if (!record.is_object() || !record.contains(kCredentialsKey)) return {};
  auto stored = credentials::lookup(entries, credentials::kService, credentials_entry(endpoint.id));
  if (!stored) return std::unexpected(stored.error());
  // The file promised an entry that is gone. The endpoint still loads, with blank header values
  // and no password, so the user can see it and enter them again.
  if (!*stored) {
    core::log::warn(kTarget, "The credentials of webhook {} are missing from the credential store", endpoint.id);
    return {};
  }
  const Credentials held = from_entry(**stored);
  // Values are matched by position up to the shorter of the two lists, so reordering headers in
  // the file by hand would pair them with the wrong values.
  for (std::size_t i = 0; i < endpoint.headers.size() && i < held.header_values.size(); ++i)
    if (endpoint.headers[i].value.empty()) endpoint.headers[i].value = held.header_values[i];
  if (held.password && !split_password(endpoint.url).password)
    endpoint.url = with_password(endpoint.url, *held.password);
  return {};
}

// Writes an endpoint's entries: each credential it holds is set, an entry it no longer needs is removed.
std::expected<void, credentials::Error> write_credentials(credentials::CredentialStore& entries,
                                                          const WebhookEndpoint& endpoint) {
  const auto secret = secret_entry(endpoint.id);
  // A blank secret removes the stored one. Endpoints must therefore be filled by fill_credentials
  // before they are written back, or a save would delete what the load left out.
  auto written = endpoint.secret.empty() ? entries.remove(credentials::kService, secret)
                                         : entries.set(credentials::kService, secret, endpoint.secret);
  if (!written) return written;
  const Credentials held = credentials_of(endpoint);
  const auto others = credentials_entry(endpoint.id);
  return held.empty() ? entries.remove(credentials::kService, others)
                      : entries.set(credentials::kService, others, to_entry(held));
}

Json file_records(const std::vector<WebhookEndpoint>& endpoints) {
  Json records = Json::array();
  for (const auto& endpoint : endpoints) records.push_back(file_record(endpoint));
  return records;
}

// Earlier versions kept the secrets, header values and URL passwords in the file: each moves into its entry
// and the file is rewritten without it. A failed move keeps the file as it was, so the next load tries again.
void move_file_credentials(app::AppHandle& app, platform::kv_store::Store& store,
                           const std::vector<WebhookEndpoint>& endpoints, const std::vector<std::size_t>& moved) {
  auto entries = secrets(app);
  // The endpoints have been filled by now, so each entry gets the merged values and not just those
  // from the file. Stopping halfway does no harm: the file still has its values, they win on the
  // next load, and the same entries are written again.
  for (std::size_t index : moved)
    if (!write_credentials(*entries, endpoints[index])) return;
  // Replaces the whole list, including endpoints that had nothing to move, so `endpoints` must be
  // complete.
  store.set(kEndpointsKey, file_records(endpoints));
  (void)store.save();
}

// A name as the settings page can show it: control characters written as escapes.
std::string shown(std::string_view text) {
  std::string out;
  // Read as unsigned char so that bytes from 0x80 up, the parts of UTF-8 characters, pass through
  // unchanged; as signed values they would fall below 0x20 and be escaped. A tab becomes \x09.
  for (unsigned char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02X}", c);
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

void WebhookEndpoint::normalise() { url = std::string(core::unicode::trim(url)); }

// Stops at the first broken rule, in the order URL, blank header names, names and values HTTP does
// not allow, reserved names. It trims the URL itself, so it gives the same verdict before and
// after normalise().
std::expected<void, std::string> WebhookEndpoint::validate() const {
  const std::string_view trimmed = core::unicode::trim(url);
  if (trimmed.empty()) return std::unexpected(std::string("Webhook URL is required"));
  auto parsed = core::url::Url::parse(trimmed);
  if (!parsed) return std::unexpected("Invalid webhook URL: " + std::string(core::url::describe(parsed.error())));
  if (auto checked = check_scheme_and_host(*parsed); !checked) return checked;
  // A pass of its own: a blank name in any header is reported before a bad character in an earlier
  // one.
  for (const auto& header : headers)
    if (core::unicode::trim(header.name).empty())
      return std::unexpected(std::string("Custom header names cannot be empty"));
  // A header HTTP does not allow is refused by every delivery: it is refused here, where it can be mended.
  for (const auto& header : headers) {
    const std::string_view name = core::unicode::trim(header.name);
    if (!core::http::is_valid_header_name(name))
      return std::unexpected(
          fmt::format("Custom header name \"{}\" cannot be sent: a name holds only letters, digits and !#$%&'*+-.^_`|~",
                      shown(name)));
    // The name goes into the message without shown(), since it has just passed the check for valid
    // header names.
    if (!core::http::is_valid_header_value(header.value))
      return std::unexpected(fmt::format(
          "Custom header \"{}\" cannot be sent: its value holds a line break or another control character", name));
  }
  if (auto forbidden = forbidden_header(*this))
    return std::unexpected("Custom headers cannot set " + *forbidden + ": the request sets it itself");
  return {};
}

// All five switches are optional, so an empty object or array yields the defaults declared in
// WebhookIncludes. The numbers below are positions in the array form and must follow the
// declaration order.
std::expected<WebhookIncludes, std::string> read_includes(const Json& value) {
  auto fields = Fields::of(value, "WebhookIncludes", 5);
  if (!fields) return std::unexpected(fields.error());
  WebhookIncludes includes;
  const std::tuple<unsigned, const char*, bool*> switches[] = {{0, "summary", &includes.summary},
                                                               {1, "transcript", &includes.transcript},
                                                               {2, "segments", &includes.segments},
                                                               {3, "parvolenMetadata", &includes.parvolen_metadata},
                                                               {4, "actionItems", &includes.action_items}};
  for (auto [index, key, out] : switches)
    if (auto read = take(fields->optional(index, key), *out, jr::read_boolean); !read)
      return std::unexpected(read.error());
  return includes;
}

// Only `id` and `url` are required, and their absence is reported before a wrong type in any other
// field. The remaining fields keep the defaults of WebhookEndpoint when absent.
std::expected<WebhookEndpoint, std::string> read_endpoint(const Json& value) {
  auto fields = Fields::of(value, "WebhookEndpoint", 8);
  if (!fields) return std::unexpected(fields.error());
  WebhookEndpoint endpoint;
  auto id = fields->required(0, "id");
  if (!id) return std::unexpected(id.error());
  auto url = fields->required(2, "url");
  if (!url) return std::unexpected(url.error());
  // Declaration order, so the first bad field is the one the reader names.
  for (Read<void> read :
       {take(*id, endpoint.id, jr::read_text), take(fields->optional(1, "label"), endpoint.label, jr::read_text),
        take(*url, endpoint.url, jr::read_text),
        take(fields->optional(3, "enabled"), endpoint.enabled, jr::read_boolean),
        take(fields->optional(4, "secret"), endpoint.secret, jr::read_text),
        take(fields->optional(5, "headers"), endpoint.headers, read_headers),
        take(fields->optional(6, "includes"), endpoint.includes, read_includes),
        take(fields->optional(7, "autoSend"), endpoint.auto_send, jr::read_boolean)})
    if (!read) return std::unexpected(read.error());
  return endpoint;
}

Json to_json(const WebhookIncludes& includes) {
  return Json{{"summary", includes.summary},
              {"transcript", includes.transcript},
              {"segments", includes.segments},
              {"parvolenMetadata", includes.parvolen_metadata},
              {"actionItems", includes.action_items}};
}

// Includes the secret, header values and URL password as they are in memory. file_record is the
// variant for the file.
Json to_json(const WebhookEndpoint& endpoint) {
  Json headers = Json::array();
  for (const auto& header : endpoint.headers) headers.push_back(Json{{"name", header.name}, {"value", header.value}});
  return Json{{"id", endpoint.id},
              {"label", endpoint.label},
              {"url", endpoint.url},
              {"enabled", endpoint.enabled},
              {"secret", endpoint.secret},
              {"headers", std::move(headers)},
              {"includes", to_json(endpoint.includes)},
              {"autoSend", endpoint.auto_send}};
}

Json to_json(const std::vector<WebhookEndpoint>& endpoints) {
  Json list = Json::array();
  for (const auto& endpoint : endpoints) list.push_back(to_json(endpoint));
  return list;
}

Json to_json(const WebhookAvailability& availability) {
  return Json{{"autoSendCount", availability.auto_send_count}, {"totalCount", availability.total_count}};
}

// The name contains the endpoint's id, so an endpoint whose id changed would no longer find its
// entries. For the id "a1" it ends in ".a1.secret", and the one below in ".a1.credentials".
std::string secret_entry(std::string_view endpoint_id) {
  return credentials::names::store_file_key(kStoreFile, kEndpointsKey) + "." + std::string(endpoint_id) + ".secret";
}

std::string credentials_entry(std::string_view endpoint_id) {
  return credentials::names::store_file_key(kStoreFile, kEndpointsKey) + "." + std::string(endpoint_id) +
         ".credentials";
}

UrlPassword split_password(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {std::string(url), std::nullopt};
  const auto authority_start = scheme_end + 3;
  // The authority ends at the first '/', '?' or '#', or with the text. This keeps an '@' in a path
  // or query from being taken for the end of a user name.
  const auto authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
  // The last '@' ends the user part, while the first colon after the scheme starts the password; a
  // password may therefore contain both characters.
  const auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority_start) return {std::string(url), std::nullopt};
  const auto colon = url.substr(0, at).find(':', authority_start);
  if (colon == std::string_view::npos) return {std::string(url), std::nullopt};
  return {std::string(url.substr(0, colon)) + std::string(url.substr(at)),
          std::string(url.substr(colon + 1, at - colon - 1))};
}

std::string with_password(std::string_view url, std::string_view password) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_end = std::min(url.find_first_of("/?#", scheme_end + 3), url.size());
  const auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < scheme_end + 3) return std::string(url);
  return std::string(url.substr(0, at)) + ":" + std::string(password) + std::string(url.substr(at));
}

std::string loggable(std::string_view url) {
  auto split = split_password(url);
  return split.password ? with_password(split.url, "***") : split.url;
}

std::optional<std::string> forbidden_header(const WebhookEndpoint& endpoint) {
  for (const auto& header : endpoint.headers) {
    // Compared trimmed and in lower case, so " Host " is caught too; the caller gets the name back
    // in its typed case for the message.
    const std::string name = core::text::ascii_lower(core::unicode::trim(header.name));
    if (name == "host" || name == "content-length" || name == "transfer-encoding")
      return std::string(core::unicode::trim(header.name));
  }
  return std::nullopt;
}

std::expected<std::vector<WebhookEndpoint>, std::string> load_endpoints(app::AppHandle& app) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto stored = (*store)->get(kEndpointsKey);
  // No list has been saved yet: this is an empty list, not an error.
  if (!stored) return std::vector<WebhookEndpoint>{};
  if (!stored->is_array())
    return std::unexpected("Failed to read webhook configuration: " + jr::invalid_type(*stored, "a sequence"));
  std::vector<WebhookEndpoint> endpoints;
  // One unreadable record fails the whole load. Skipping it would lose it, because the next save
  // replaces the entire stored list.
  for (const Json& record : *stored) {
    auto endpoint = read_endpoint(record);
    if (!endpoint) return std::unexpected("Failed to read webhook configuration: " + endpoint.error());
    endpoints.push_back(std::move(*endpoint));
  }
  auto entries = secrets(app);
  std::vector<std::size_t> moved;
  for (std::size_t index = 0; index < endpoints.size(); ++index) {
    auto& endpoint = endpoints[index];
    // Must be tested before the fill: afterwards, credentials from the store would look like ones
    // left in the file, and each load would rewrite it.
    if (holds_plain_credentials(endpoint)) moved.push_back(index);
    if (auto filled = fill_credentials(*entries, (*stored)[index], endpoint); !filled)
      return std::unexpected("Failed to read webhook configuration: " + credentials::describe(filled.error()));
  }
  if (!moved.empty()) move_file_credentials(app, **store, endpoints, moved);
  return endpoints;
}

std::expected<void, std::string> save_endpoints(app::AppHandle& app, const std::vector<WebhookEndpoint>& endpoints) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto entries = secrets(app);
  // Credentials go first, and a failure returns before the file is touched. The file therefore
  // does not drop a value that has not reached its entry.
  for (const auto& endpoint : endpoints) {
    if (auto written = write_credentials(*entries, endpoint); !written)
      return std::unexpected("Failed to save webhook configuration: " + credentials::describe(written.error()));
  }
  Json records = file_records(endpoints);
  // Checked before the records are set, so a list that cannot be serialized does not replace the
  // stored one.
  if (auto writable = jr::check_writable(records); !writable)
    return std::unexpected("Failed to serialize webhook configuration: " + writable.error());
  (*store)->set(kEndpointsKey, std::move(records));
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected("Failed to save webhook configuration: " + saved.error());
  return {};
}

void remove_secret(app::AppHandle& app, std::string_view endpoint_id) {
  auto entries = secrets(app);
  // Tries both entries: a failure on the first is logged and the second is still removed.
  for (const auto& entry : {secret_entry(endpoint_id), credentials_entry(endpoint_id)})
    if (auto removed = entries->remove(credentials::kService, entry); !removed)
      core::log::warn(kTarget, "Could not remove the credentials of a deleted webhook: {}",
                      credentials::describe(removed.error()));
}

std::mutex& list_mutex() {
  // One mutex for the whole process, created on first use; the language makes that initialisation
  // thread-safe.
  static std::mutex mutex;
  return mutex;
}

WebhookAvailability availability(const std::vector<WebhookEndpoint>& endpoints) {
  WebhookAvailability counts;
  for (const auto& endpoint : endpoints) {
    // Disabled endpoints count in neither number. With three endpoints, one disabled and one of
    // the other two set to auto_send, the total is 2 and the auto-send count 1.
    if (!endpoint.enabled) continue;
    ++counts.total_count;
    if (endpoint.auto_send) ++counts.auto_send_count;
  }
  return counts;
}

}  // namespace webhooks::config
