#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/json_fields.h"
#include "account/records.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/url.h"

// The REST client of the account service for one connected account: its API key and user id, requests on
// the API host's two bases (the versioned "/v4" and the root), their failure texts, the feeds of
// appointments and calendar events, and the time helpers those feeds need. A value never changes; callers
// make one from the stored credentials when they need it. Every operation sends its requests on the
// calling thread and may block up to the request time-out.
namespace parvolen::client {

using core::Json;
using core::url::QueryPairs;
using records::InboxUnreadSummary;
using records::NotetakerMeeting;
using records::ParvolenAppointment;
using records::ParvolenCalendarEvent;

// From sending until the whole answer has been read.
inline constexpr std::chrono::seconds kRequestTimeout{30};
// The largest answer the service gives: a page of 200 appointments, a range of calendar events, a search's
// conversations. A body past it is no answer of the service and is not read.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// Who an API key belongs to.
struct DiscoveredUser {
  std::string user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
};

// The actual start and end of a recording, sent only together.
struct ActualTimes {
  std::string start;
  std::string end;
};

// An upload the service took, or refused for this appointment with a message for the user.
struct UploadResult {
  bool refused = false;
  std::string message;
};

// RFC 3339 bounds of a run of local days, first day 00:00:00 to last day 23:59:59.
struct DayBounds {
  std::string start;
  std::string end;
  friend bool operator==(const DayBounds&, const DayBounds&) = default;
};

class ParvolenClient {
 public:
  // `clock` says what "today" is for the feeds of today.
  ParvolenClient(std::string api_key, std::string user_id, const core::Clock& clock = core::system_clock());
  // For the user discovery, before the user id is known: the id is the empty text.
  static ParvolenClient new_api_key_only(std::string api_key);

  const std::string& user_id() const { return user_id_; }

  // An unsent request on the versioned base with Authorization, x-parvolen-api-user-id and
  // Content-Type, in that order; the query pairs are appended form-encoded.
  core::http::Request build_request(std::string method, std::string_view path, const QueryPairs& query = {}) const;

  // GET on the root base with the two identity headers; the body read by `reader` (a record reader of
  // json_fields). Failures: "Failed to reach parvolen: …", "parvolen answered <status> for <path>",
  // "Unexpected response from <path>: …".
  template <class Reader>
  auto get_root_json(std::string_view path, const QueryPairs& query, Reader reader) const
      -> std::expected<decltype(reader(Json())), std::string> {
    auto body = get_root(path, query);
    if (!body) return std::unexpected(body.error());
    auto record = json_fields::read_body(*body, reader);
    if (!record) return std::unexpected("Unexpected response from " + std::string(path) + ": " + record.error());
    return std::move(*record);
  }

  // Asks "/user/me" whom the key belongs to; the display name is "given family", the given name alone,
  // or the e-mail.
  std::expected<DiscoveredUser, std::string> validate_and_discover_user() const;

  // PATCH of the appointment's transcription with only the given parts (keys sorted). 409 is a refusal,
  // not a failure.
  std::expected<UploadResult, std::string> update_appointment_transcription(std::string_view appointment_id,
                                                                            std::optional<std::string> transcription,
                                                                            std::optional<std::string> summary,
                                                                            std::optional<ActualTimes> times) const;

  // The notetaker's meetings of the next `days` days; an account without the feed (403, 404) has none.
  std::expected<std::vector<NotetakerMeeting>, std::string> get_upcoming_notetaker_meetings(std::int64_t days) const;

  // --- feeds ---

  // Today's appointments from "/appointment/today", falling back to the paginated feed; never fails.
  std::vector<ParvolenAppointment> get_todays_appointments() const;
  std::expected<std::vector<ParvolenAppointment>, std::string> fetch_today_endpoint() const;
  std::expected<std::vector<ParvolenAppointment>, std::string> fetch_todays_paginated() const;
  // One page of at most 200 appointments between the bounds, by start.
  std::expected<std::vector<ParvolenAppointment>, std::string> get_appointments_between(std::string_view start,
                                                                                        std::string_view end) const;
  std::expected<std::vector<ParvolenCalendarEvent>, std::string> get_todays_calendar_events() const;
  std::expected<std::vector<ParvolenCalendarEvent>, std::string> get_calendar_events_between(
      std::string_view start, std::string_view end) const;
  std::expected<InboxUnreadSummary, std::string> get_inbox_unread_summary() const;

  // --- time ---

  // The system's IANA time zone (TZ when set, else the system's setting), or "UTC" with a warning.
  static std::string detect_timezone();
  // The bounds of the local days from `days_back` before to `days_ahead` after today, in the system time
  // zone, written with the local offset. Callers pass small counts (at most a year or so).
  static DayBounds local_day_bounds(std::int64_t days_back, std::int64_t days_ahead,
                                    std::chrono::system_clock::time_point now);
  DayBounds local_day_bounds(std::int64_t days_back, std::int64_t days_ahead) const;

  // --- for requests this client does not build itself ---

  // GET on the root base with the identity headers: the body of a success, else the failure texts of
  // get_root_json (the body of a failed answer is logged, never returned).
  std::expected<std::string, std::string> get_root(std::string_view path, const QueryPairs& query) const;

 private:
  std::expected<core::http::Response, core::http::Error> send(core::http::Request request) const;
  std::string versioned_url(std::string_view path) const;
  std::string root_url(std::string_view path) const;

  std::string api_key_;
  std::string user_id_;
  std::expected<std::string, std::string> origin_;
  const core::Clock* clock_;
};

// At most the first 500 characters of a body, never cut inside a UTF-8 character.
std::string body_prefix(std::string_view body);

}  // namespace parvolen::client
