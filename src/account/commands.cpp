/*
 * Carries out the app's account commands. Handlers read their arguments from the CommandContext,
 * call the connection, credentials, scheduler, calendar or search code, and answer with Json or
 * with an error text. They share the SCHEDULER slot, which is read and changed here under its
 * mutex; disconnect also takes CONNECTION, and takes it first. Appointment commands use either the
 * registered scheduler, a temporary one, or a client built from the stored account. The handlers
 * have internal linkage, so the bindings made at the end are the way in from outside.
 */
#include <algorithm>

#include "account/calendar.h"
#include "account/connection.h"
#include "account/credentials.h"
#include "account/desktop_session.h"
#include "account/json_fields.h"
#include "account/modules.h"
#include "account/scheduler.h"
#include "account/search.h"
#include "account/sign_in.h"
#include "app/command.h"
#include "core/log.h"

namespace parvolen::commands {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using scheduler::MeetingScheduler;
using scheduler::SCHEDULER;
using scheduler::UpcomingMeeting;

constexpr const char* kTarget = "app_lib::parvolen::commands";
// Upper limit for each side of the picker window, so the widest request spans 365 days back, today
// and 365 days ahead.
constexpr std::int64_t kMaxPickerDays = 365;

// Turns a service result into a command answer: the error text passes through, a value is
// converted to Json, and success without a value becomes null.
template <class T>
CommandResult answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  // Must be decided at compile time, because an expected<void> has no value to move and the other
  // branch would not compile for it.
  if constexpr (std::is_same_v<T, void>)
    return Json(nullptr);
  else
    return Json(std::move(*result));
}

// An empty input gives an empty array, never null, so the receiver can iterate over it without a
// check.
Json listed(const std::vector<UpcomingMeeting>& meetings) {
  Json list = Json::array();
  for (const auto& meeting : meetings) list.push_back(meeting.to_json());
  return list;
}

// --- connection ---

CommandResult connect(CommandContext& ctx) {
  core::log::info(kTarget, "Connecting to parvolen...");
  auto status = connection::connect_with_key(ctx.app, ctx.args.text("apiKey"));
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

// The key from the sign-in goes through the same connect_with_key as a typed one. That function
// locks CONNECTION itself, and a std::mutex cannot be locked twice by one thread, so this handler
// must not hold it.
CommandResult sign_in_command(CommandContext& ctx) {
  core::log::info(kTarget, "Signing in to parvolen...");
  auto key = sign_in::sign_in(ctx.app);
  if (!key) return std::unexpected(key.error());
  auto status = connection::connect_with_key(ctx.app, *key);
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

// The user's Cancel of a sign-in that waits for them; the sign-in itself answers "Sign-in was cancelled".
CommandResult cancel_sign_in(CommandContext&) {
  desktop_session::cancel_sign_ins();
  return Json(nullptr);
}

// The order matters. The scheduler stops before its account goes away, and sign_out runs before
// clear_credentials because it needs the refresh token that clear_credentials deletes. Both locks
// stay held during sign_out's network requests, so other commands that need the slot wait for
// them.
CommandResult disconnect(CommandContext& ctx) {
  std::lock_guard connection_lock(connection::CONNECTION);
  core::log::info(kTarget, "Disconnecting from parvolen...");
  std::lock_guard slot(SCHEDULER.mutex);
  scheduler::stop_registered(SCHEDULER);
  desktop_session::sign_out(ctx.app);
  // On failure the command ends here with the scheduler already stopped and the modules not yet
  // signed out.
  if (auto cleared = credentials::clear_credentials(ctx.app); !cleared) return std::unexpected(cleared.error());
  modules::sign_out_modules(ctx.app);
  core::log::info(kTarget, "parvolen disconnected and scheduler stopped");
  return Json(nullptr);
}

CommandResult get_status(CommandContext& ctx) {
  auto status = connection::status(ctx.app);
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

// A store that cannot be read counts as not connected here, while get_status reports the same
// failure as an error.
CommandResult is_connected(CommandContext& ctx) {
  auto stored = credentials::load_credentials(ctx.app);
  return Json(stored && stored->has_value());
}

CommandResult get_auto_start(CommandContext& ctx) { return answer(credentials::get_auto_start_setting(ctx.app)); }

CommandResult set_auto_start(CommandContext& ctx) {
  return answer(credentials::save_auto_start_setting(ctx.app, ctx.args.boolean("enabled")));
}

// --- scheduler and appointments ---

CommandResult start_scheduler(CommandContext& ctx) {
  std::lock_guard slot(SCHEDULER.mutex);
  // Starting twice is harmless: a running scheduler is kept and the answer is still a success. One
  // that is registered but no longer running is replaced below.
  if (SCHEDULER.scheduler && SCHEDULER.scheduler->running()) {
    core::log::info(kTarget, "Meeting scheduler already running");
    return Json(nullptr);
  }
  // A missing account ends the command before the slot is touched.
  auto client = connection::stored_client(ctx.app);
  if (!client) return std::unexpected(client.error());
  // The loop and the slot are given the same object, so stopping it through the slot reaches the
  // scheduler that the loop was started with.
  auto started = std::make_shared<MeetingScheduler>(std::move(*client));
  scheduler::start_background_loop(started, ctx.app);
  SCHEDULER.scheduler = std::move(started);
  core::log::info(kTarget, "Meeting scheduler started");
  return Json(nullptr);
}

CommandResult stop_scheduler(CommandContext&) {
  std::lock_guard slot(SCHEDULER.mutex);
  scheduler::stop_registered(SCHEDULER);
  return Json(nullptr);
}

CommandResult is_scheduler_running(CommandContext&) {
  std::lock_guard slot(SCHEDULER.mutex);
  // An empty slot answers false, as does a registered scheduler that has stopped.
  return Json(SCHEDULER.scheduler && SCHEDULER.scheduler->running());
}

// A scheduler for one command: never started, never registered, gone with the answer.
CommandResult throw_away_day(app::AppHandle& app, std::string_view not_connected) {
  auto client = connection::stored_client(app, not_connected);
  if (!client) return std::unexpected(client.error());
  MeetingScheduler day(std::move(*client));
  day.refresh_appointments();
  return listed(day.get_upcoming_meetings());
}

CommandResult refresh_appointments(CommandContext& ctx) {
  {
    // The registered scheduler's refresh holds the slot, so a start or stop meanwhile waits for it.
    std::lock_guard slot(SCHEDULER.mutex);
    // Being registered is enough; running() is not asked. The inner block ends before the
    // fallback, so the temporary scheduler's work does not keep the slot locked.
    if (auto& registered = SCHEDULER.scheduler) {
      registered->refresh_appointments();
      return listed(registered->get_upcoming_meetings());
    }
  }
  return throw_away_day(ctx.app, connection::kNotConnected);
}

// Does not look at the registered scheduler, so it needs no lock, and it passes its own wording
// for the case without an account.
CommandResult get_todays_appointments(CommandContext& ctx) {
  return throw_away_day(ctx.app, "Not connected to parvolen. Please connect your account first.");
}

CommandResult get_appointments_in_range(CommandContext& ctx) {
  const auto days = [&](std::string_view key, std::int64_t fallback) {
    // A missing argument takes the fallback, and the result is held within 0 to 365: -5 becomes 0
    // and 1000 becomes 365.
    return std::clamp<std::int64_t>(ctx.args.opt_integer(key).value_or(fallback), 0, kMaxPickerDays);
  };
  const std::int64_t back = days("daysBack", 30);
  const std::int64_t ahead = days("daysAhead", 7);
  auto client = connection::stored_client(ctx.app);
  if (!client) return std::unexpected(client.error());
  // The bounds are whole local days. With the defaults on 31 May they run from 1 May 00:00:00 to 7
  // June 23:59:59.
  const auto bounds = client->local_day_bounds(back, ahead);

  auto events = client->get_calendar_events_between(bounds.start, bounds.end);
  // The unified calendar is preferred. When it fails, plain appointments for the same bounds are
  // converted to events, and only a failure of both fails the command.
  if (!events) {
    core::log::warn(kTarget, "Unified calendar fetch failed for picker window, falling back to appointments: {}",
                    events.error());
    auto appointments = client->get_appointments_between(bounds.start, bounds.end);
    if (!appointments) return std::unexpected(appointments.error());
    // Replaces the held error with an empty vector; without this, push_back below would access a
    // value that does not exist.
    events.emplace();
    for (auto& appointment : *appointments)
      events->push_back(records::ParvolenCalendarEvent::from_appointment(std::move(appointment)));
  }
  auto meetings = scheduler::meetings_from_events(*events);
  // Calendar events may have no appointment behind them. They are dropped because the picker
  // offers appointments, and the count logged below is taken after this step.
  std::erase_if(meetings, [](const UpcomingMeeting& meeting) { return !meeting.appointment_id; });
  core::log::info(kTarget, "Picker window {}d back / {}d ahead: {} appointment(s)", back, ahead, meetings.size());
  return listed(meetings);
}

CommandResult sync_transcription(CommandContext& ctx) {
  auto client = connection::stored_client(ctx.app);
  if (!client) return std::unexpected(client.error());
  std::optional<client::ActualTimes> times;
  auto started = ctx.args.opt_text("actualStartAt");
  auto ended = ctx.args.opt_text("actualEndAt");
  // Actual times are sent only as a pair; a start without an end, or the reverse, is left out and
  // the rest is still uploaded.
  if (started && ended) times = client::ActualTimes{std::move(*started), std::move(*ended)};
  auto upload =
      client->update_appointment_transcription(ctx.args.text("appointmentId"), ctx.args.opt_text("transcription"),
                                               ctx.args.opt_text("summary"), std::move(times));
  if (!upload) return std::unexpected(upload.error());
  // A refusal by the service is a successful command with "ok" false and its message filled in.
  // Only a failed upload becomes an error, so callers have to check both.
  return Json{{"ok", !upload->refused},
              {"refused", upload->refused},
              {"message", upload->refused ? Json(upload->message) : Json(nullptr)}};
}

// --- calendar and search ---

CommandResult get_calendar_scopes(CommandContext& ctx) { return calendar::get_calendar_scopes(ctx.app); }

CommandResult get_calendar_events(CommandContext& ctx) {
  return calendar::get_calendar_events(ctx.app, ctx.args.text("start"), ctx.args.text("end"),
                                       ctx.args.strings("userIds"), ctx.args.json("people"));
}

// Works for any hit type with a to_json method; finding nothing gives an empty array rather than
// an error.
template <class Hit>
CommandResult hits(std::expected<std::vector<Hit>, std::string> found) {
  if (!found) return std::unexpected(found.error());
  Json list = Json::array();
  for (const auto& hit : *found) list.push_back(hit.to_json());
  return list;
}

CommandResult search_conversations(CommandContext& ctx) {
  return hits(search::search_conversations(ctx.app, ctx.args.text("query")));
}

CommandResult search_contacts(CommandContext& ctx) {
  return hits(search::search_contacts(ctx.app, ctx.args.text("query")));
}

}  // namespace

// The strings are the names callers use, so renaming one breaks its callers even though everything
// still compiles.
void register_parvolen_commands(app::CommandRegistry& registry) {
  registry.bind("parvolen_connect", connect);
  registry.bind("parvolen_sign_in", sign_in_command);
  registry.bind("parvolen_cancel_sign_in", cancel_sign_in);
  registry.bind("parvolen_disconnect", disconnect);
  registry.bind("parvolen_get_status", get_status);
  registry.bind("parvolen_is_connected", is_connected);
  registry.bind("parvolen_get_auto_start", get_auto_start);
  registry.bind("parvolen_set_auto_start", set_auto_start);
  registry.bind("parvolen_start_scheduler", start_scheduler);
  registry.bind("parvolen_stop_scheduler", stop_scheduler);
  registry.bind("parvolen_is_scheduler_running", is_scheduler_running);
  registry.bind("parvolen_refresh_appointments", refresh_appointments);
  registry.bind("parvolen_get_todays_appointments", get_todays_appointments);
  registry.bind("parvolen_get_appointments_in_range", get_appointments_in_range);
  registry.bind("parvolen_sync_transcription", sync_transcription);
  registry.bind("parvolen_get_calendar_scopes", get_calendar_scopes);
  registry.bind("parvolen_get_calendar_events", get_calendar_events);
  registry.bind("parvolen_search_conversations", search_conversations);
  registry.bind("parvolen_search_contacts", search_contacts);
  // Checks a record by reading it with calendar::read_person and discarding the result, so
  // validation accepts exactly what that reader accepts.
  registry.bind_record("CalendarPerson", [](const Json& value) -> std::expected<void, std::string> {
    auto person = json_fields::read(value, calendar::read_person);
    if (!person) return std::unexpected(person.error());
    return {};
  });
}

}  // namespace parvolen::commands
