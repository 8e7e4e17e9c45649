/*
 * Fetches people and events from the account service and shapes them into JSON for the interface.
 * get_calendar_events starts one fetch per user, turns the events into views through
 * CalendarEventView::from_event, drops cancelled and repeated ones, then sorts and serializes.
 * get_calendar_scopes lists people by way of read_scopes and to_json. Both take the client from
 * the stored credentials and pass its failure on as text.
 */
#include "account/calendar.h"

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "account/connection.h"
#include "account/json_fields.h"
#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/unicode_text.h"

namespace parvolen::calendar {
namespace {

using namespace json_fields;
using records::ParvolenCalendarEvent;
using Events = std::vector<ParvolenCalendarEvent>;
constexpr const char* kTarget = "app_lib::parvolen::calendar";

Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// An answer without a user or without items gives an empty list, not a failure.
std::vector<CalendarPerson> read_scopes(const Json& value) {
  const Json& response = object(value, "ScopesResponse");
  const Json* user = opt_value(response, "user");
  if (!user) return {};
  const Json& group = object(*user, "ScopeGroup");
  return opt_array(group, "items", read_person).value_or(std::vector<CalendarPerson>{});
}

Events read_calendar_v2(const Json& value) {
  const Json& response = object(value, "CalendarV2Response");
  return opt_array(response, "events", records::read_calendar_event).value_or(Events{});
}

// Takes the first name that is not blank: the full name, the joined parts, then the e-mail. A full
// name of spaces with only firstname "Ann" shows "Ann"; an attendee with none of these is left
// out.
std::optional<CalendarAttendeeView> attendee_view(const records::AppointmentAttendee& attendee) {
  if (attendee.fullname && !core::unicode::trim(*attendee.fullname).empty())
    return CalendarAttendeeView{*attendee.fullname, attendee.email};
  std::optional<std::string> joined;
  if (attendee.firstname && attendee.lastname)
    joined = *attendee.firstname + " " + *attendee.lastname;
  else
    joined = attendee.firstname ? attendee.firstname : attendee.lastname;
  if (joined && !core::unicode::trim(*joined).empty()) return CalendarAttendeeView{*joined, attendee.email};
  if (attendee.email) return CalendarAttendeeView{*attendee.email, attendee.email};
  return std::nullopt;
}

}  // namespace

CalendarPerson read_person(const Json& value) {
  const Json& o = object(value, "CalendarPerson");
  return {text(o, "id"), text(o, "name"), opt_text(o, "email"), opt_text(o, "photoUrl")};
}

Json CalendarPerson::to_json() const {
  return {{"id", id}, {"name", name}, {"email", nullable(email)}, {"photoUrl", nullable(photo_url)}};
}

std::optional<CalendarEventView> CalendarEventView::from_event(const ParvolenCalendarEvent& event,
                                                               const std::optional<Owner>& owner) {
  if (event.is_cancelled.value_or(false)) return std::nullopt;
  CalendarEventView view;
  // get_calendar_events drops repeats by this key, so the given identities come before the
  // makeshift one. Appointment "42" gives "appointment:42"; with neither id, origin "x", start
  // "09:00" and title "Call" give "x:09:00:Call", and events equal in all three count as one.
  if (event.event_key)
    view.event_key = *event.event_key;
  else if (event.appointment_id)
    view.event_key = "appointment:" + *event.appointment_id;
  else
    view.event_key = event.origin + ":" + event.start + ":" + event.title;
  view.appointment_id = event.appointment_id;
  view.title = event.title;
  view.start = event.start;
  view.end = event.end;
  if (event.attendees)
    for (const auto& attendee : *event.attendees)
      if (auto shown = attendee_view(attendee)) view.attendees.push_back(std::move(*shown));
  view.origin = event.origin;
  view.all_day = event.all_day.value_or(false);
  if (event.meeting_link && !core::unicode::trim(*event.meeting_link).empty()) view.meeting_link = event.meeting_link;
  if (owner) {
    view.owner_user_id = owner->user_id;
    view.owner_name = owner->name;
  }
  return view;
}

Json CalendarEventView::to_json() const {
  Json shown = Json::array();
  for (const auto& attendee : attendees)
    shown.push_back({{"name", attendee.name}, {"email", nullable(attendee.email)}});
  return {{"eventKey", event_key},
          {"appointmentId", nullable(appointment_id)},
          {"title", title},
          {"start", start},
          {"end", end},
          {"attendees", shown},
          {"origin", origin},
          {"allDay", all_day},
          {"meetingLink", nullable(meeting_link)},
          {"ownerUserId", nullable(owner_user_id)},
          {"ownerName", nullable(owner_name)}};
}

std::expected<Json, std::string> get_calendar_scopes(app::AppHandle& app) {
  auto client = connection::stored_client(app);
  if (!client) return std::unexpected(client.error());
  auto people = client->get_root_json("/scopes", {}, read_scopes);
  if (!people) return std::unexpected(people.error());
  const std::string& me = client->user_id();
  std::erase_if(*people, [&](const CalendarPerson& person) { return person.id == me; });
  std::vector<std::pair<std::string, CalendarPerson>> keyed;
  // std::move is only a cast here, so the name is still whole when the key is made from it,
  // whichever argument is evaluated first.
  for (auto& person : *people) keyed.emplace_back(core::unicode::lower(person.name), std::move(person));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json listed = Json::array();
  for (const auto& [key, person] : keyed) listed.push_back(person.to_json());
  return Json{{"meId", me}, {"people", listed}};
}

std::expected<Json, std::string> get_calendar_events(app::AppHandle& app, const std::string& start,
                                                     const std::string& end, const std::vector<std::string>& user_ids,
                                                     const Json& people) {
  auto client = connection::stored_client(app);
  if (!client) return std::unexpected(client.error());
  const std::string me = client->user_id();
  const std::vector<std::string> users = user_ids.empty() ? std::vector<std::string>{me} : user_ids;
  // These names only label owners and do not choose whose calendars are fetched. Entries that
  // cannot be read are skipped, and a repeated id takes the last name.
  std::map<std::string, std::string> names;
  if (people.is_array())
    for (const Json& person : people)
      if (auto read = json_fields::read(person, read_person)) names.insert_or_assign(read->id, read->name);
  const bool several = users.size() > 1;

  // Every calendar at once; one slow user delays the answer, not the others' requests.
  std::vector<std::future<std::expected<Events, std::string>>> fetches;
  // The tasks refer to client, me and the elements of users, so these must stay alive and unmoved
  // until each future has been collected. The loop below gets each one without leaving early.
  for (const auto& user : users) {
    fetches.push_back(app.runtime().run_blocking([&client, &user, &me, &start, &end]() {
      if (user == me) return client->get_calendar_events_between(start, end);
      return client->get_root_json("/calendar/v2/" + core::url::encode_path_segment(user),
                                   {{"start", start}, {"end", end}}, read_calendar_v2);
    }));
  }

  std::vector<CalendarEventView> views;
  std::set<std::string> seen;
  std::optional<std::string> first_failure;
  // Collects in the order of users, not of completion, so the outcome does not depend on which
  // fetch is faster.
  for (std::size_t i = 0; i < users.size(); ++i) {
    auto events = fetches[i].get();
    if (!events) {
      core::log::warn(kTarget, "Calendar for {} unavailable: {}", users[i], events.error());
      if (!first_failure) first_failure = events.error();
      continue;
    }
    std::optional<Owner> owner;
    // The own calendar alone shows no owner; with {me, "b"} both users' events carry one, its name
    // null if people did not give it.
    if (several || users[i] != me) {
      auto name = names.find(users[i]);
      owner = Owner{users[i], name == names.end() ? std::nullopt : std::optional(name->second)};
    }
    for (const auto& event : *events) {
      auto view = CalendarEventView::from_event(event, owner);
      // An event found in two calendars stays with the user listed first.
      if (!view || !seen.insert(view->event_key).second) continue;
      views.push_back(std::move(*view));
    }
  }
  // With one failed user and one with events, the events are returned; with one failed and the
  // others empty, the failure is. No events and no failure give an empty array.
  if (views.empty() && first_failure) return std::unexpected(*first_failure);
  // Starts are compared as text, which follows time when they share one format and offset; equal
  // starts keep the fetch order.
  std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  Json listed = Json::array();
  for (const auto& view : views) listed.push_back(view.to_json());
  return listed;
}

}  // namespace parvolen::calendar
