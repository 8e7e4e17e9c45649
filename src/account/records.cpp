/*
 * Reads JSON objects into typed account records and turns appointments into calendar events. Each
 * reader first takes its value as an object under the record's name, then picks the fields by key,
 * handing nested objects and array elements to further readers. A field refused here raises
 * Invalid, so the caller gets no half-filled record. For calendar entries, data runs from
 * read_page through items(), which picks the page's list, to from_appointment for each element.
 */
#include "account/records.h"

#include "account/json_fields.h"
#include "core/json_reader.h"

namespace parvolen::records {
namespace {

using namespace json_fields;

// The braces fill the record by position, as in the other readers that return a braced list.
// Reordering the struct's members without reordering this list could swap texts such as name and
// description with no compile error.
AppointmentMeetingInfo read_meeting_info(const Json& value) {
  const Json& o = object(value, "AppointmentMeetingInfo");
  return {opt_text(o, "name"), opt_text(o, "description"), opt_u32(o, "duration"), opt_text(o, "channel")};
}

AppointmentMeetingType read_meeting_type(const Json& value) {
  const Json& o = object(value, "AppointmentMeetingType");
  return {opt_text(o, "id"), opt_text(o, "title"), opt_u32(o, "duration")};
}

AppointmentHost read_host(const Json& value) {
  const Json& o = object(value, "AppointmentHost");
  return {opt_text(o, "email"), opt_text(o, "givenName"), opt_text(o, "familyName")};
}

// T is named at the call because it cannot be deduced from the reader. The reader runs only when
// opt_value finds something; an exception it raises passes through and is not turned into an empty
// result.
template <class T, class Reader>
std::optional<T> opt_record(const Json& o, std::string_view key, Reader reader) {
  const Json* found = opt_value(o, key);
  if (!found) return std::nullopt;
  return reader(*found);
}

}  // namespace

// Needs an expiring page, as in std::move(page).items(), because the chosen list is moved out.
// Presence decides, not content: if `data` is there but empty, the result is empty even when
// `appointments` has entries.
std::vector<ParvolenAppointment> PaginatedAppointments::items() && {
  if (data) return std::move(*data);
  if (appointments) return std::move(*appointments);
  return {};
}

// The title falls back from the appointment's own to the meeting info's name, the meeting type's
// title and then "Meeting". Only presence is tested, so an empty title that is present still wins.
ParvolenCalendarEvent ParvolenCalendarEvent::from_appointment(ParvolenAppointment appointment) {
  ParvolenCalendarEvent event;
  // Must come before the id is moved into the event further down. An id of "42" gives the key
  // "appointment:42".
  event.event_key = "appointment:" + appointment.id;
  if (appointment.title)
    event.title = std::move(*appointment.title);
  else if (appointment.meeting_info && appointment.meeting_info->name)
    event.title = std::move(*appointment.meeting_info->name);
  else if (appointment.meeting_type && appointment.meeting_type->title)
    event.title = std::move(*appointment.meeting_type->title);
  else
    event.title = "Meeting";
  event.appointment_id = std::move(appointment.id);
  // A missing start or end becomes empty text, so code that parses an event's times must expect
  // "".
  event.start = appointment.start.value_or("");
  event.end = appointment.end.value_or("");
  event.attendees = std::move(appointment.attendees);
  event.origin = "local";
  event.all_day = false;
  event.is_cancelled = appointment.is_cancelled;
  return event;
}

ParvolenUser read_user(const Json& value) {
  const Json& o = object(value, "ParvolenUser");
  return {opt_text(o, "id"), opt_text(o, "email"), opt_text(o, "givenName"), opt_text(o, "familyName"),
          opt_text(o, "timezone")};
}

AppointmentAttendee read_attendee(const Json& value) {
  const Json& o = object(value, "AppointmentAttendee");
  return {opt_text(o, "email"), opt_text(o, "firstname"), opt_text(o, "lastname"), opt_text(o, "fullname")};
}

ParvolenAppointment read_appointment(const Json& value) {
  const Json& o = object(value, "ParvolenAppointment");
  ParvolenAppointment appointment;
  // The one field here not read as optional; from_appointment builds the event's key from it.
  appointment.id = text(o, "id");
  appointment.start = opt_text(o, "start");
  appointment.end = opt_text(o, "end");
  appointment.title = opt_text(o, "title");
  appointment.is_cancelled = opt_bool(o, "isCancelled");
  appointment.meeting_info = opt_record<AppointmentMeetingInfo>(o, "meetingInfo", read_meeting_info);
  appointment.meeting_type = opt_record<AppointmentMeetingType>(o, "meetingType", read_meeting_type);
  appointment.attendees = opt_array(o, "attendees", read_attendee);
  appointment.hosts = opt_array(o, "hosts", read_host);
  appointment.host_ids = opt_array(o, "hostIds", as_text);
  return appointment;
}

// Both possible lists are read and kept apart; the choice between them is left to items().
PaginatedAppointments read_page(const Json& value) {
  const Json& o = object(value, "PaginatedAppointments");
  return {opt_array(o, "data", read_appointment), opt_array(o, "appointments", read_appointment), opt_u32(o, "page"),
          opt_u32(o, "pageSize"), opt_u32(o, "total")};
}

// Title, start, end and origin are read as plain text, the rest as optional. These four are also
// the texts that from_appointment sets for every event.
ParvolenCalendarEvent read_calendar_event(const Json& value) {
  const Json& o = object(value, "ParvolenCalendarEvent");
  ParvolenCalendarEvent event;
  event.event_key = opt_text(o, "eventKey");
  event.appointment_id = opt_text(o, "appointmentId");
  event.title = text(o, "title");
  event.start = text(o, "start");
  event.end = text(o, "end");
  event.attendees = opt_array(o, "attendees", read_attendee);
  event.origin = text(o, "origin");
  event.all_day = opt_bool(o, "allDay");
  event.is_cancelled = opt_bool(o, "isCancelled");
  event.meeting_link = opt_text(o, "meetingLink");
  return event;
}

InboxUnreadSummary read_inbox_summary(const Json& value) {
  const Json& o = object(value, "InboxUnreadSummary");
  InboxUnreadSummary summary;
  // Here an absent key takes its default, but null is no value at all.
  if (o.contains("total")) {
    auto total = core::json_reader::read_u32(o.at("total"));
    // The key is added to the reader's message, so the error tells which field was refused.
    if (!total) throw Invalid{total.error() + " at `total`"};
    summary.total = *total;
  }
  if (o.contains("availableSources")) summary.available_sources = array(o.at("availableSources"), as_text);
  return summary;
}

NotetakerMeeting read_notetaker_meeting(const Json& value) {
  const Json& o = object(value, "NotetakerMeeting");
  NotetakerMeeting meeting;
  meeting.appointment_id = opt_text(o, "appointmentId");
  meeting.status = opt_text(o, "status");
  if (o.contains("willRecord")) {
    auto will_record = core::json_reader::read_boolean(o.at("willRecord"));
    if (!will_record) throw Invalid{will_record.error() + " at `willRecord`"};
    meeting.will_record = *will_record;
  }
  if (o.contains("capture")) {
    const std::string capture = as_text(o.at("capture"));
    // The match is exact, and any other text becomes unknown instead of an error, so a new capture
    // kind does not cost the whole meeting: "bot" gives bot, while "Bot" gives unknown. With no
    // key at all, the record's default stays.
    meeting.capture = capture == "bot"       ? NotetakerCapture::bot
                      : capture == "connect" ? NotetakerCapture::connect
                      : capture == "desktop" ? NotetakerCapture::desktop
                                             : NotetakerCapture::unknown;
  }
  return meeting;
}

}  // namespace parvolen::records
