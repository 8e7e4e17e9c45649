#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// The records of the account service's answers: the user, appointments and their page, unified calendar
// events, the notetaker's meetings and the inbox's unread summary. Each reader follows the rules of
// json_fields.h; a record is read from one JSON value and fails with the reader's description.
namespace parvolen::records {

using core::Json;

struct ParvolenUser {
  std::optional<std::string> id;
  std::optional<std::string> email;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  std::optional<std::string> timezone;
};

struct AppointmentMeetingInfo {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::uint32_t> duration;
  std::optional<std::string> channel;
};

struct AppointmentMeetingType {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::uint32_t> duration;
};

struct AppointmentAttendee {
  std::optional<std::string> email;
  std::optional<std::string> firstname;
  std::optional<std::string> lastname;
  std::optional<std::string> fullname;
  friend bool operator==(const AppointmentAttendee&, const AppointmentAttendee&) = default;
};

struct AppointmentHost {
  std::optional<std::string> email;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
};

struct ParvolenAppointment {
  std::string id;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> title;
  std::optional<bool> is_cancelled;
  std::optional<AppointmentMeetingInfo> meeting_info;
  std::optional<AppointmentMeetingType> meeting_type;
  std::optional<std::vector<AppointmentAttendee>> attendees;
  std::optional<std::vector<AppointmentHost>> hosts;
  std::optional<std::vector<std::string>> host_ids;
};

struct PaginatedAppointments {
  std::optional<std::vector<ParvolenAppointment>> data;
  std::optional<std::vector<ParvolenAppointment>> appointments;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  std::optional<std::uint32_t> total;
  // `data` when given, else `appointments`, else none.
  std::vector<ParvolenAppointment> items() &&;
};

struct ParvolenCalendarEvent {
  std::optional<std::string> event_key;
  std::optional<std::string> appointment_id;
  std::string title;
  std::string start;
  std::string end;
  std::optional<std::vector<AppointmentAttendee>> attendees;
  std::string origin;
  std::optional<bool> all_day;
  std::optional<bool> is_cancelled;
  std::optional<std::string> meeting_link;

  // The event an appointment of the older feeds stands for (origin "local", key "appointment:<id>").
  static ParvolenCalendarEvent from_appointment(ParvolenAppointment appointment);
  friend bool operator==(const ParvolenCalendarEvent&, const ParvolenCalendarEvent&) = default;
};

struct InboxUnreadSummary {
  std::uint32_t total = 0;
  std::vector<std::string> available_sources;
};

enum class NotetakerCapture { bot, connect, desktop, unknown };

struct NotetakerMeeting {
  std::optional<std::string> appointment_id;
  std::optional<std::string> status;
  bool will_record = false;
  NotetakerCapture capture = NotetakerCapture::unknown;
};

ParvolenUser read_user(const Json& value);
AppointmentAttendee read_attendee(const Json& value);
ParvolenAppointment read_appointment(const Json& value);
PaginatedAppointments read_page(const Json& value);
ParvolenCalendarEvent read_calendar_event(const Json& value);
InboxUnreadSummary read_inbox_summary(const Json& value);
NotetakerMeeting read_notetaker_meeting(const Json& value);

}  // namespace parvolen::records
