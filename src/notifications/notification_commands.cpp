/*
 * Exposes the notification manager as named commands and binds them to the registry. A command
 * finds the manager's slot in the application state, takes the slot's read lock, in many cases
 * through with_manager, and calls the manager; failures come back as text, often with the failed
 * step put in front by or_prefixed. test_notification_with_auto_consent and initialize_manual can
 * have an empty slot filled, whereas with_manager reports it as a failure.
 */
#include <shared_mutex>
#include <utility>

#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "notifications/notification_manager.h"

namespace notifications {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;

constexpr std::string_view kTarget = "app_lib::notifications::commands";
constexpr const char* kNotInitialized = "Notification manager not initialized";

// Registers an empty slot on first use, so commands work before anything has created a manager.
// The slot is then fetched again, so that callers share the one the registry holds.
NotificationManagerSlot& slot(CommandContext& ctx) {
  auto registered = ctx.app.states().get<NotificationManagerSlot>();
  if (!registered) {
    ctx.app.states().manage(std::make_shared<NotificationManagerSlot>(), "NotificationManagerSlot");
    registered = ctx.app.states().get<NotificationManagerSlot>();
  }
  return *registered;
}

// Runs `operation` on the stored manager under the slot's read lock; an empty slot is the fixed failure.
template <class F>
CommandResult with_manager(CommandContext& ctx, F&& operation) {
  NotificationManagerSlot& s = slot(ctx);
  // Held until `operation` returns, so a thread that takes the write side cannot swap the manager
  // out meanwhile. An operation must not lock the slot again: a thread may not lock a
  // std::shared_mutex it already holds.
  std::shared_lock lock(s.lock);
  if (!s.manager) return std::unexpected(std::string(kNotInitialized));
  return operation(*s.manager);
}

// The prefix goes directly before the error and must bring its own separator: "Failed to set
// consent: " and "disk full" give "Failed to set consent: disk full". Success becomes nullptr, a
// result without data.
CommandResult or_prefixed(const Outcome& outcome, std::string_view prefix) {
  if (!outcome) return std::unexpected(std::string(prefix) + outcome.error());
  return nullptr;
}

CommandResult get_notification_stats(CommandContext& ctx) {
  return with_manager(ctx, [](NotificationManager& m) -> CommandResult { return to_json(m.get_stats()); });
}

// Creates the manager if the slot is empty, gives consent, records the permission and posts the
// test. The consent is stored, so running this changes the user's settings as well as showing
// something.
CommandResult test_notification_with_auto_consent(CommandContext& ctx) {
  core::log::info(kTarget, "Testing notification with automatic consent");
  NotificationManagerSlot& s = slot(ctx);
  bool empty = false;
  {
    // This lock ends with the block, before the slot is handed to the initializer, which fills it
    // and must be free to take the lock itself.
    std::shared_lock lock(s.lock);
    empty = !s.manager;
  }
  if (empty) {
    if (auto made = initialize_notification_manager_manual(ctx.app, s); !made)
      return std::unexpected("Failed to initialize manager: " + made.error());
  }
  std::shared_lock lock(s.lock);
  // Checked again because the slot was unlocked in between, so what was seen earlier may no longer
  // hold.
  if (!s.manager) return std::unexpected(std::string("Manager still not initialized"));
  // A failure here or in the next step is only logged: the manager's test notification does not
  // look at consent or permission, so it can still be shown.
  if (auto consent = s.manager->set_consent(true); !consent)
    core::log::error(kTarget, "Failed to set consent: {}", consent.error());
  if (auto permission = s.manager->request_permission(); !permission)
    core::log::error(kTarget, "Failed to request permission: {}", permission.error());
  return or_prefixed(s.manager->show_test_notification(), "Failed to show test notification: ");
}

CommandResult initialize_manual(CommandContext& ctx) {
  if (auto made = initialize_notification_manager_manual(ctx.app, slot(ctx)); !made)
    return std::unexpected(made.error());
  return nullptr;
}

// An empty slot is an answer here, false, and not the failure that with_manager would return. A
// manager that has not completed initialize() also gives false.
CommandResult is_notification_system_ready(CommandContext& ctx) {
  NotificationManagerSlot& s = slot(ctx);
  std::shared_lock lock(s.lock);
  return s.manager ? s.manager->is_initialized() : false;
}

CommandResult clear_notifications(CommandContext& ctx) {
  core::log::info(kTarget, "Clearing all notifications");
  return with_manager(ctx, [](NotificationManager& m) { return or_prefixed(m.system().clear_notifications(), ""); });
}

CommandResult set_notification_consent(CommandContext& ctx) {
  const bool consent = ctx.args.boolean("consent");
  core::log::info(kTarget, "Setting notification consent: {}", consent);
  return with_manager(
      ctx, [&](NotificationManager& m) { return or_prefixed(m.set_consent(consent), "Failed to set consent: "); });
}

CommandResult set_manual_dnd(CommandContext& ctx) {
  const bool enabled = ctx.args.boolean("enabled");
  core::log::info(kTarget, "Setting manual DND mode: {}", enabled);
  return with_manager(ctx, [&](NotificationManager& m) {
    return or_prefixed(m.set_manual_dnd(enabled), "Failed to set manual DND: ");
  });
}

CommandResult get_system_dnd_status(CommandContext& ctx) {
  return with_manager(ctx, [](NotificationManager& m) -> CommandResult { return m.system().is_system_dnd_active(); });
}

CommandResult is_dnd_active(CommandContext& ctx) {
  return with_manager(ctx, [](NotificationManager& m) -> CommandResult { return m.is_dnd_active(); });
}

CommandResult show_test_notification(CommandContext& ctx) {
  core::log::info(kTarget, "Showing test notification");
  return with_manager(ctx, [](NotificationManager& m) {
    return or_prefixed(m.show_test_notification(), "Failed to show test notification: ");
  });
}

// Parsing comes first, so malformed input gives the parser's error even when there is no manager.
// A notification held back by the settings still reports success, as the manager treats a skip as
// no error.
CommandResult show_notification(CommandContext& ctx) {
  auto notification = notification_from_json(ctx.args.json("notification"));
  if (!notification) return std::unexpected(notification.error());
  core::log::info(kTarget, "Showing custom notification: {}", notification->title);
  return with_manager(ctx, [&](NotificationManager& m) {
    return or_prefixed(m.show_notification(std::move(*notification)), "Failed to show notification: ");
  });
}

CommandResult request_notification_permission(CommandContext& ctx) {
  core::log::info(kTarget, "Requesting notification permission");
  // The return type is written out because the two returns have different types, an unexpected and
  // a bool, and it could not be deduced.
  return with_manager(ctx, [](NotificationManager& m) -> CommandResult {
    auto granted = m.request_permission();
    if (!granted) return std::unexpected("Failed to request permission: " + granted.error());
    return *granted;
  });
}

CommandResult set_notification_settings(CommandContext& ctx) {
  auto settings = settings_from_json(ctx.args.json("settings"));
  if (!settings) return std::unexpected(settings.error());
  core::log::info(kTarget, "Setting notification settings");
  // The parsed settings replace the manager's copy as a whole, consent and permission flags
  // included.
  return with_manager(ctx, [&](NotificationManager& m) {
    return or_prefixed(m.update_settings(std::move(*settings)), "Failed to update settings: ");
  });
}

CommandResult get_notification_settings(CommandContext& ctx) {
  core::log::info(kTarget, "Getting notification settings");
  return with_manager(ctx, [](NotificationManager& m) -> CommandResult { return to_json(m.get_settings()); });
}

// Turns a typed parse function into a RecordReader that only tells whether a value parses: the
// record is discarded, the error text kept. The function pointer is captured by value, so the
// reader can outlive this call.
template <class T>
app::RecordReader reader(std::expected<T, std::string> (*read)(const Json&)) {
  return [read](const Json& value) -> std::expected<void, std::string> {
    if (auto record = read(value); !record) return std::unexpected(record.error());
    return {};
  };
}

}  // namespace

void register_notification_commands(app::CommandRegistry& registry) {
  registry.bind("get_notification_stats", get_notification_stats);
  registry.bind("test_notification_with_auto_consent", test_notification_with_auto_consent);
  registry.bind("initialize_notification_manager_manual", initialize_manual);
  registry.bind("is_notification_system_ready", is_notification_system_ready);
  registry.bind("clear_notifications", clear_notifications);
  registry.bind("set_notification_consent", set_notification_consent);
  registry.bind("set_manual_dnd", set_manual_dnd);
  registry.bind("get_system_dnd_status", get_system_dnd_status);
  registry.bind("is_dnd_active", is_dnd_active);
  registry.bind("show_test_notification", show_test_notification);
  registry.bind("show_notification", show_notification);
  registry.bind("request_notification_permission", request_notification_permission);
  registry.bind("set_notification_settings", set_notification_settings);
  registry.bind("get_notification_settings", get_notification_settings);
  // These are the same parse functions that show_notification and set_notification_settings use,
  // so both routes accept the same input.
  registry.bind_record("Notification", reader(&notification_from_json));
  registry.bind_record("NotificationSettings", reader(&settings_from_json));
}

}  // namespace notifications
