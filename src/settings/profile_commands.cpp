/*
 * Sends the profile commands and two connection checks to one fixed backend address over HTTP. The
 * profile commands build a small JSON body and go through post into make_api_request, which adds
 * the headers, sends, checks the status and parses the reply. The connection checks build their
 * own request for "/docs" and only ask whether an answer came back. No state is kept between
 * calls, and each failure comes back as an error text.
 */
#include <algorithm>
#include <cctype>
#include <map>

#include "app/command.h"
#include "core/http_client.h"
#include "core/http_status.h"
#include "core/log.h"
#include "settings/log_target.h"
#include "settings/settings.h"

namespace api {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using detail::kLogTarget;

// Gives a std::string rather than the constant, so that callers can append a path with +.
std::string get_server_address() {
  core::log::info(kLogTarget, "Using hardcoded server URL: {}", kProfileBackendUrl);
  return kProfileBackendUrl;
}

// The profile reply: id, email, created_at and updated_at required; name, company and position may be null.
std::expected<Json, std::string> read_profile(const Json& reply) {
  if (!reply.is_object()) return std::unexpected("invalid type: expected struct Profile");
  // Only the seven keys listed below are copied, so other fields in the reply are dropped.
  core::OrderedJson profile;
  for (const char* key : {"id", "name", "email", "company", "position", "created_at", "updated_at"}) {
    const bool optional =
        std::string_view(key) == "name" || std::string_view(key) == "company" || std::string_view(key) == "position";
    // A missing or null optional field becomes null in the result, so the caller finds all seven
    // keys. A required field that is null gets past this test and fails the string check below.
    // Presence is tested first because reading a missing key of a const Json is undefined.
    if (!reply.contains(key) || (optional && reply[key].is_null())) {
      if (!optional) return std::unexpected(std::string("missing field `") + key + "`");
      profile[key] = nullptr;
      continue;
    }
    // With "id": 7 this gives "invalid type: number for `id`, expected a string".
    if (!reply[key].is_string())
      return std::unexpected(std::string("invalid type: ") + reply[key].type_name() + " for `" + key +
                             "`, expected a string");
    profile[key] = reply[key];
  }
  return Json::parse(profile.dump());
}

// How a successful reply is handled: profile has it checked and reduced by read_profile, any
// passes the parsed JSON on unchanged.
enum class Reply { profile, any };

// Runs in stages that each end the call on failure: method check, send, status check, JSON parse
// and, for Reply::profile, the field check. The caller therefore gets a value only from a 2xx
// reply with valid JSON.
std::expected<Json, std::string> make_api_request(const std::string& endpoint, const std::string& method,
                                                  const std::optional<std::string>& body,
                                                  const std::map<std::string, std::string>& headers,
                                                  const std::optional<std::string>& token, Reply kind) {
  const std::string url = get_server_address() + endpoint;
  core::log::info(kLogTarget, "Making {} request to: {}", method, url);
  std::string upper = method;
  // The lambda takes unsigned char because std::toupper is undefined for negative char values.
  // "post" becomes "POST", while "patch" is refused below, before anything is sent, and the error
  // keeps the caller's spelling.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper != "GET" && upper != "POST" && upper != "PUT" && upper != "DELETE")
    return std::unexpected("Unsupported HTTP method: " + method);
  core::http::Request request;
  request.method = upper;
  request.url = url;
  // A missing token is no error: the request goes out without the header and the backend decides.
  if (token) {
    core::log::info(kLogTarget, "Adding authorization header");
    request.headers.push_back({"Authorization", "Bearer " + *token});
  } else {
    core::log::warn(kLogTarget, "No auth token provided, making unauthenticated request");
  }
  request.headers.push_back({"Content-Type", "application/json"});
  // Extra headers are added after the standard ones and don't replace them; post passes none.
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
  if (body) request.body = *body;

  auto response = core::http::send(request);
  // Reached when there is no response at all. An HTTP error status does arrive as a response and
  // is handled further down.
  if (!response) {
    std::string failure = "Request failed: " + response.error().message;
    core::log::error(kLogTarget, "{}", failure);
    return std::unexpected(failure);
  }
  core::log::info(kLogTarget, "Response status: {}", core::http::status_text(response->status));
  // Only 200 to 299 pass. A 404 becomes an error that carries the reply's body to the caller,
  // while the log gets just its size.
  if (response->status < 200 || response->status > 299) {
    core::log::error(kLogTarget, "HTTP {} ({} of reply)", core::http::status_text(response->status),
                     core::log::size_of(response->body));
    return std::unexpected("HTTP " + core::http::status_text(response->status) + ": " + response->body);
  }
  core::log::info(kLogTarget, "Response body: {}", core::log::size_of(response->body));
  Json value;
  try {
    // An empty body isn't valid JSON, so even a 2xx reply without content ends in the parse error
    // below.
    value = Json::parse(response->body);
  } catch (const Json::parse_error& error) {
    std::string failure = std::string("Failed to parse JSON: ") + error.what();
    core::log::error(kLogTarget, "{}", failure);
    return std::unexpected(failure);
  }
  // From here on the reply must be a profile; with Reply::any its shape is not looked at.
  if (kind == Reply::any) return value;
  auto profile = read_profile(value);
  if (!profile) {
    std::string failure = "Failed to parse JSON: " + profile.error();
    core::log::error(kLogTarget, "{}", failure);
    return std::unexpected(failure);
  }
  return profile;
}

// The shared path of the three profile commands. They differ in endpoint, body and reply kind, but
// all need "email" for the log line and take an optional "authToken".
CommandResult post(CommandContext& ctx, const char* command, const char* endpoint, const core::OrderedJson& body,
                   Reply kind) {
  core::log::info(kLogTarget, "{} called for email: {}", command, ctx.args.text("email"));
  // Writes compact JSON and puts the replacement character in place of invalid UTF-8, where the
  // default handling would throw out of the command.
  return make_api_request(endpoint, "POST", body.dump(-1, ' ', false, Json::error_handler_t::replace), {},
                          ctx.args.opt_text("authToken"), kind);
}

CommandResult api_get_profile(CommandContext& ctx) {
  // Each inner pair starts with a string, so the braces build an object, here one with a single
  // "email" key.
  return post(ctx, "api_get_profile", "/get-profile", {{"email", ctx.args.text("email")}}, Reply::profile);
}

CommandResult api_save_profile(CommandContext& ctx) {
  return post(ctx, "api_save_profile", "/save-profile",
              {{"id", ctx.args.text("id")}, {"email", ctx.args.text("email")}}, Reply::any);
}

CommandResult api_update_profile(CommandContext& ctx) {
  return post(ctx, "api_update_profile", "/update-profile",
              {{"email", ctx.args.text("email")},
               {"company", ctx.args.text("company")},
               {"position", ctx.args.text("position")}},
              Reply::any);
}

// Succeeds as soon as an answer arrives, whatever its status: a 404 or 500 from "/docs" is
// reported in the success text. Only a failed send is an error.
CommandResult debug_backend_connection(CommandContext&) {
  core::log::debug(kLogTarget, "=== DEBUG: Testing backend connection ===");
  const std::string base = get_server_address();
  core::log::debug(kLogTarget, "✓ Server URL from store: {}", base);
  const std::string url = base + "/docs";
  core::log::debug(kLogTarget, "Testing connection to: {}", url);
  core::http::Request request;
  request.url = url;
  auto response = core::http::send(request);
  if (!response) {
    core::log::error(kLogTarget, "✗ Backend connection failed: {}", response.error().message);
    return std::unexpected("Backend connection failed: " + response.error().message);
  }
  core::log::debug(kLogTarget, "✓ Backend responded with status: {}", core::http::status_text(response->status));
  return "Backend connection successful! Status: " + core::http::status_text(response->status) + ", URL: " + url;
}

// Judges reachability the same way but sends the caller's token when there is one, so a 401 still
// reads as "Backend is reachable".
CommandResult test_backend_connection(CommandContext& ctx) {
  core::log::debug(kLogTarget, "Testing backend connection...");
  const std::string base = get_server_address();
  core::log::debug(kLogTarget, "Testing connection to: {}", base);
  core::http::Request request;
  request.url = base + "/docs";
  if (auto token = ctx.args.opt_text("authToken")) request.headers.push_back({"Authorization", "Bearer " + *token});
  auto response = core::http::send(request);
  if (!response) {
    std::string failure = "Failed to connect to backend: " + response.error().message;
    core::log::debug(kLogTarget, "{}", failure);
    return std::unexpected(failure);
  }
  core::log::debug(kLogTarget, "Backend responded with status: {}", core::http::status_text(response->status));
  return "Backend is reachable. Status: " + core::http::status_text(response->status);
}

}  // namespace

// The handlers are local to this source, so the names bound here are the way to reach them.
void register_profile_commands(app::CommandRegistry& registry) {
  registry.bind("api_get_profile", api_get_profile);
  registry.bind("api_save_profile", api_save_profile);
  registry.bind("api_update_profile", api_update_profile);
  registry.bind("debug_backend_connection", debug_backend_connection);
  registry.bind("test_backend_connection", test_backend_connection);
}

}  // namespace api
