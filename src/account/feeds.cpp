#include <utility>

#include "account/client.h"
#include "core/http_status.h"
#include "core/log.h"

namespace parvolen::client {
namespace {

constexpr const char* kTarget = "app_lib::parvolen::client";
constexpr const char* kPageSize = "200";

using Appointments = std::vector<ParvolenAppointment>;

std::optional<Appointments> as_array(const Json& value) {
  auto read = json_fields::read(value, [](const Json& v) { return json_fields::array(v, records::read_appointment); });
  return read ? std::optional(std::move(*read)) : std::nullopt;
}

// A page counts only when it carries items: any other object would read as an empty page.
std::optional<Appointments> as_page(const Json& value, bool items_required) {
  auto read = json_fields::read(value, records::read_page);
  if (!read || (items_required && !read->data && !read->appointments)) return std::nullopt;
  return std::move(*read).items();
}

std::optional<Appointments> as_single(const Json& value) {
  auto read = json_fields::read(value, records::read_appointment);
  if (!read) return std::nullopt;
  return Appointments{std::move(*read)};
}

}  // namespace

std::expected<std::vector<ParvolenAppointment>, std::string> ParvolenClient::get_appointments_between(
    std::string_view start, std::string_view end) const {
  core::log::info(kTarget, "Fetching paginated appointments for {} to {}", start, end);
  auto response = send(build_request("GET", "/appointment/paginated",
                                     {{"page", "0"},
                                      {"pageSize", kPageSize},
                                      {"start", std::string(start)},
                                      {"end", std::string(end)},
                                      {"sortBy", "appointment.start"},
                                      {"sortDirection", "ASC"}}));
  if (!response) return std::unexpected("Failed to fetch paginated appointments: " + response.error().message);
  if (!core::http::is_success(response->status)) {
    const std::string status = core::http::status_text(response->status);
    core::log::warn(kTarget, "Failed to fetch paginated appointments: {} - {}", status, response->body);
    return std::unexpected("Failed to fetch paginated appointments (" + status + ")");
  }
  core::log::info(kTarget, "Raw paginated response (first 500 chars): {}", body_prefix(response->body));

  auto document = json_fields::parse(response->body);
  std::optional<Appointments> appointments;
  if (document) appointments = as_page(*document, false);
  if (document && !appointments) appointments = as_array(*document);
  if (!appointments) {
    core::log::warn(kTarget, "Could not parse paginated response: {}", body_prefix(response->body));
    return Appointments{};
  }
  // A page may say more items exist; only this one is ever asked for.
  if (document->is_object() && document->contains("total") && (*document)["total"].is_number_unsigned() &&
      (*document)["total"].get<std::uint64_t>() > appointments->size())
    core::log::warn(kTarget, "The appointment page holds {} of {} appointments; only the first page is read",
                    appointments->size(), (*document)["total"].get<std::uint64_t>());
  return std::move(*appointments);
}

std::expected<std::vector<ParvolenAppointment>, std::string> ParvolenClient::fetch_today_endpoint() const {
  const std::string zone = detect_timezone();
  core::log::info(kTarget, "Fetching today's appointments from parvolen (timezone: {})...", zone);
  auto response = send(build_request("GET", "/appointment/today", {{"timezone", zone}}));
  if (!response) return std::unexpected("Failed to fetch today's appointments: " + response.error().message);
  if (!core::http::is_success(response->status)) {
    const std::string status = core::http::status_text(response->status);
    core::log::warn(kTarget, "Failed to fetch today's appointments: {} - {}", status, response->body);
    return std::unexpected("Failed to fetch appointments (" + status + ")");
  }
  core::log::info(kTarget, "Raw /today response (first 500 chars): {}", body_prefix(response->body));

  auto document = json_fields::parse(response->body);
  std::optional<Appointments> appointments;
  if (document) appointments = as_array(*document);
  if (document && !appointments) appointments = as_page(*document, true);
  if (document && !appointments) appointments = as_single(*document);
  if (!appointments) {
    core::log::warn(kTarget, "Could not parse /today response: {}", body_prefix(response->body));
    return Appointments{};
  }
  return std::move(*appointments);
}

std::expected<std::vector<ParvolenAppointment>, std::string> ParvolenClient::fetch_todays_paginated() const {
  const DayBounds today = local_day_bounds(0, 0);
  return get_appointments_between(today.start, today.end);
}

std::vector<ParvolenAppointment> ParvolenClient::get_todays_appointments() const {
  Appointments appointments = fetch_today_endpoint().value_or(Appointments{});
  core::log::info(kTarget, "Primary /appointment/today returned {} appointments", appointments.size());
  if (appointments.empty()) {
    core::log::info(kTarget, "No results from /today, falling back to paginated endpoint with date filter...");
    auto fallback = fetch_todays_paginated();
    if (fallback) {
      core::log::info(kTarget, "Paginated fallback returned {} appointments", fallback->size());
      appointments = std::move(*fallback);
    } else {
      core::log::warn(kTarget, "Paginated fallback also failed: {}", fallback.error());
    }
  }
  core::log::info(kTarget, "Returning {} total appointments for today", appointments.size());
  return appointments;
}

std::expected<std::vector<ParvolenCalendarEvent>, std::string> ParvolenClient::get_calendar_events_between(
    std::string_view start, std::string_view end) const {
  auto response =
      send(build_request("GET", "/calendar/events", {{"start", std::string(start)}, {"end", std::string(end)}}));
  if (!response) return std::unexpected("Failed to fetch calendar events: " + response.error().message);
  if (!core::http::is_success(response->status)) {
    const std::string status = core::http::status_text(response->status);
    core::log::warn(kTarget, "Failed to fetch unified calendar events: {} - {}", status, response->body);
    return std::unexpected("Failed to fetch calendar events (" + status + ")");
  }
  auto events = json_fields::read_body(
      response->body, [](const Json& value) { return json_fields::array(value, records::read_calendar_event); });
  if (!events) return std::unexpected("Failed to parse calendar events: " + events.error());
  core::log::info(kTarget, "Unified calendar returned {} events for {} .. {}", events->size(), start, end);
  return std::move(*events);
}

std::expected<std::vector<ParvolenCalendarEvent>, std::string> ParvolenClient::get_todays_calendar_events() const {
  const DayBounds today = local_day_bounds(0, 0);
  core::log::info(kTarget, "Fetching today's unified calendar events from parvolen...");
  return get_calendar_events_between(today.start, today.end);
}

std::expected<InboxUnreadSummary, std::string> ParvolenClient::get_inbox_unread_summary() const {
  core::http::Request request;
  request.url = root_url("/conversations/unread-summary");
  request.headers = {{"Authorization", "Bearer " + api_key_}, {"x-parvolen-api-user-id", user_id_}};
  auto response = send(std::move(request));
  if (!response) return std::unexpected("Failed to fetch inbox unread summary: " + response.error().message);
  if (!core::http::is_success(response->status))
    return std::unexpected("Failed to fetch inbox unread summary (" + core::http::status_text(response->status) + ")");
  auto summary = json_fields::read_body(response->body, records::read_inbox_summary);
  if (!summary) return std::unexpected("Failed to parse inbox unread summary: " + summary.error());
  return std::move(*summary);
}

}  // namespace parvolen::client
