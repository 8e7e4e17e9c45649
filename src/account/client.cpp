/*
 * Sends requests to the account service and turns its replies into records, or into failure texts
 * the user can read. An operation builds its URL on the versioned or the root base, passes the
 * request to send, which adds the time-out and size limit, and looks at the status before it reads
 * the body. The client's state is set in the constructor and the operations are const, so one
 * request leaves nothing behind in the client for the next.
 */
#include "account/client.h"

#include <utility>

#include "account/hosts.h"
#include "core/http_status.h"
#include "core/log.h"

namespace parvolen::client {
namespace {

constexpr const char* kTarget = "app_lib::parvolen::client";
constexpr std::size_t kPrefixCharacters = 500;

std::string optional_text(const std::optional<std::string>& value) { return value ? *value : "<none>"; }

void append_query(std::string& url, const QueryPairs& query) {
  if (query.empty()) return;
  // A path may bring its own query: "/a?x=1" goes on with "&", "/a" with "?".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += core::url::form_encode(query);
}

}  // namespace

std::string body_prefix(std::string_view body) {
  // Counts character starts, not bytes. The 501st start ends the prefix just before it: 501
  // two-byte characters are cut to 1000 bytes, 500 come back whole.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80 && characters++ == kPrefixCharacters)
      return std::string(body.substr(0, i));
  }
  return std::string(body);
}

// A failed origin is kept as it is and reported by send at the first request. The clock is held by
// address and must outlive the client.
ParvolenClient::ParvolenClient(std::string api_key, std::string user_id, const core::Clock& clock)
    : api_key_(std::move(api_key)), user_id_(std::move(user_id)), origin_(hosts::origin(hosts::kApi)), clock_(&clock) {}

// validate_and_discover_user leaves the user id header out; build_request and get_root would send
// it empty.
ParvolenClient ParvolenClient::new_api_key_only(std::string api_key) { return ParvolenClient(std::move(api_key), ""); }

// The path must begin with "/": "/user/me" becomes "/v4/user/me" after the origin. Without an
// origin the URL has no host, and send refuses the request before using it.
std::string ParvolenClient::versioned_url(std::string_view path) const {
  return origin_.value_or("") + "/v4" + std::string(path);
}

std::string ParvolenClient::root_url(std::string_view path) const { return origin_.value_or("") + std::string(path); }

// Sets no time-out or reply limit; send adds them, so a caller that sends the request another way
// has to set its own.
core::http::Request ParvolenClient::build_request(std::string method, std::string_view path,
                                                  const QueryPairs& query) const {
  core::http::Request request;
  request.method = std::move(method);
  request.url = versioned_url(path);
  append_query(request.url, query);
  request.headers = {{"Authorization", "Bearer " + api_key_},
                     {"x-parvolen-api-user-id", user_id_},
                     {"Content-Type", "application/json"}};
  return request;
}

// The operations here send through this method, so the limits hold for each of them and override
// what the request carried.
std::expected<core::http::Response, core::http::Error> ParvolenClient::send(core::http::Request request) const {
  if (!origin_) return std::unexpected(core::http::Error{core::http::ErrorKind::other, origin_.error()});
  request.timeout = kRequestTimeout;
  request.max_body = kMaxReplyBytes;
  return core::http::send(request);
}

std::expected<std::string, std::string> ParvolenClient::get_root(std::string_view path, const QueryPairs& query) const {
  core::http::Request request;
  request.url = root_url(path);
  append_query(request.url, query);
  request.headers = {{"Authorization", "Bearer " + api_key_}, {"x-parvolen-api-user-id", user_id_}};
  auto response = send(std::move(request));
  if (!response) return std::unexpected("Failed to reach parvolen: " + response.error().message);
  if (!core::http::is_success(response->status)) {
    const std::string status = core::http::status_text(response->status);
    // Only the size of the reply is logged and only the status returned, so account data in a
    // failed body stays out of both.
    core::log::warn(kTarget, "GET {} failed: {} ({} of reply)", path, status, core::log::size_of(response->body));
    return std::unexpected("parvolen answered " + status + " for " + std::string(path));
  }
  return std::move(response->body);
}

std::expected<DiscoveredUser, std::string> ParvolenClient::validate_and_discover_user() const {
  core::log::info(kTarget, "Validating parvolen API key and discovering user...");
  core::http::Request request;
  request.url = versioned_url("/user/me");
  // No user id header: the id is what this request asks for.
  request.headers = {{"Authorization", "Bearer " + api_key_}, {"Content-Type", "application/json"}};
  auto response = send(std::move(request));
  if (!response) return std::unexpected("Failed to connect to parvolen API: " + response.error().message);
  if (!core::http::is_success(response->status)) {
    const std::string status = core::http::status_text(response->status);
    core::log::error(kTarget, "parvolen API validation failed: {} ({} of reply)", status,
                     core::log::size_of(response->body));
    return std::unexpected("Authentication failed (" + status + "). Please check your API key.");
  }
  auto user = json_fields::read_body(response->body, records::read_user);
  if (!user) return std::unexpected("Failed to parse user response: " + user.error());
  core::log::info(kTarget, "parvolen user discovered: {} (id: {})", optional_text(user->email),
                  optional_text(user->id));
  // The reader accepts a user without an id, but later requests name the account by it, so
  // discovery fails here.
  if (!user->id) return std::unexpected("Could not determine user ID from API response. Please check your API key.");

  // The display name starts as the e-mail, which a family name without a given name leaves in
  // place.
  DiscoveredUser discovered{*user->id, user->email, user->email};
  if (user->given_name && user->family_name)
    discovered.display_name = *user->given_name + " " + *user->family_name;
  else if (user->given_name)
    discovered.display_name = user->given_name;
  return discovered;
}

std::expected<UploadResult, std::string> ParvolenClient::update_appointment_transcription(
    std::string_view appointment_id, std::optional<std::string> transcription, std::optional<std::string> summary,
    std::optional<ActualTimes> times) const {
  core::log::info(kTarget, "Updating transcription for appointment: {}", appointment_id);
  Json body = Json::object();
  // An absent part is left out of the body, while an empty text is still sent.
  if (transcription) body["transcription"] = std::move(*transcription);
  if (summary) body["summary"] = std::move(*summary);
  if (times) {
    body["actualStartAt"] = std::move(times->start);
    body["actualEndAt"] = std::move(times->end);
  }
  // The id is one path segment whatever it holds: a "/", "?" or ".." in it cannot send the account's
  // key to another path.
  auto request =
      build_request("PATCH", "/appointment/" + core::url::encode_path_segment(appointment_id) + "/transcription");
  request.body = core::to_compact(core::sorted_keys(body));
  auto response = send(std::move(request));
  if (!response) return std::unexpected("Failed to update transcription: " + response.error().message);

  // Must come before the success test, or a refusal would end as a failure. The service's own
  // message replaces the default text only when the reply is an object with a text "message".
  if (response->status == 409) {
    std::string message = "parvolen refused this upload for this appointment.";
    if (auto answer = json_fields::parse(response->body);
        answer && answer->is_object() && answer->contains("message") && (*answer)["message"].is_string())
      message = (*answer)["message"].get<std::string>();
    core::log::warn(kTarget, "Sync refused for {}: {}", appointment_id, message);
    return UploadResult{true, std::move(message)};
  }
  if (core::http::is_success(response->status)) {
    core::log::info(kTarget, "Transcription updated for appointment: {}", appointment_id);
    return UploadResult{};
  }
  const std::string status = core::http::status_text(response->status);
  core::log::warn(kTarget, "Failed to update transcription for {}: {} ({} of reply)", appointment_id, status,
                  core::log::size_of(response->body));
  return std::unexpected("Failed to update transcription (" + status + ")");
}

std::expected<std::vector<NotetakerMeeting>, std::string> ParvolenClient::get_upcoming_notetaker_meetings(
    std::int64_t days) const {
  auto response = send(build_request("GET", "/notetaker/meetings/upcoming?days=" + std::to_string(days)));
  if (!response) return std::unexpected("Failed to fetch notetaker meetings: " + response.error().message);
  // Comes before the success test, which would turn both statuses into failures.
  if (response->status == 403 || response->status == 404) {
    core::log::debug(kTarget, "Notetaker upcoming endpoint unavailable ({}); treating as no coverage",
                     response->status);
    return std::vector<NotetakerMeeting>{};
  }
  if (!core::http::is_success(response->status))
    return std::unexpected("Failed to fetch notetaker meetings (" + std::to_string(response->status) + ")");
  auto items = json_fields::parse(response->body);
  // A reply that parses but is no array becomes an error here, so the next line reports both cases
  // alike.
  if (items && !items->is_array()) items = std::unexpected(json_fields::invalid_type(*items, "a sequence"));
  if (!items) return std::unexpected("Failed to parse notetaker meetings: " + items.error());

  std::vector<NotetakerMeeting> meetings;
  // One unreadable entry costs only itself: three items with one bad give two meetings.
  for (const Json& item : *items) {
    auto meeting = json_fields::read(item, records::read_notetaker_meeting);
    if (!meeting) {
      core::log::warn(kTarget, "Skipping unparseable notetaker meeting ({}): {}", meeting.error(),
                      core::to_compact(item));
      continue;
    }
    meetings.push_back(std::move(*meeting));
  }
  core::log::debug(kTarget, "Notetaker reports {} upcoming meetings", meetings.size());
  return meetings;
}

}  // namespace parvolen::client
