#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "account/records.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// The calendar page's views: whose calendars the account may show, and the events of a time range for
// several people at once, merged without duplicates and ordered by start. Nothing is cached.
namespace parvolen::calendar {

using core::Json;

struct CalendarPerson {
  std::string id;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> photo_url;
  Json to_json() const;
};
// From the service and from the interface: "id" and "name" required, "email" and "photoUrl" optional.
CalendarPerson read_person(const Json& value);

// Whose calendar an event was fetched from, when the views show owners.
struct Owner {
  std::string user_id;
  std::optional<std::string> name;
};

struct CalendarAttendeeView {
  std::string name;
  std::optional<std::string> email;
};

struct CalendarEventView {
  std::string event_key;
  std::optional<std::string> appointment_id;
  std::string title;
  std::string start;
  std::string end;
  std::vector<CalendarAttendeeView> attendees;
  std::string origin;
  bool all_day = false;
  std::optional<std::string> meeting_link;
  std::optional<std::string> owner_user_id;
  std::optional<std::string> owner_name;

  // None for a cancelled event.
  static std::optional<CalendarEventView> from_event(const records::ParvolenCalendarEvent& event,
                                                     const std::optional<Owner>& owner);
  Json to_json() const;
};

// {"meId", "people"}: the people visible to the account, without the account itself, by lower-cased name.
std::expected<Json, std::string> get_calendar_scopes(app::AppHandle& app);

// The views of every listed user's events (the own calendar alone when the list is empty), fetched at once;
// fails only when nothing could be shown and a fetch failed, with the first failed user's text.
std::expected<Json, std::string> get_calendar_events(app::AppHandle& app, const std::string& start,
                                                     const std::string& end, const std::vector<std::string>& user_ids,
                                                     const Json& people);

}  // namespace parvolen::calendar
