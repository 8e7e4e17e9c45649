#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "notifications/consent_manager.h"
#include "notifications/notification.h"
#include "notifications/notification_manager_slot.h"

namespace app {
class AppHandle;
class CommandRegistry;
}  // namespace app

namespace notifications {

using Outcome = std::expected<void, std::string>;

// Posts notifications through the shell's notification plug-in. The system is never asked for a
// permission or its do-not-disturb state: the permission counts as granted, do-not-disturb as off.
class SystemNotificationHandler {
 public:
  explicit SystemNotificationHandler(app::AppHandle& app) : app_(&app) {}

  // Only title and body reach the system notification.
  Outcome show_notification(const Notification& notification) const;
  bool request_permission() const;
  bool is_system_dnd_active() const { return false; }
  Outcome clear_notifications() const;

 private:
  app::AppHandle* app_;
};

struct NotificationStats {
  bool consent_given = false;
  bool system_permission_granted = false;
  bool manual_dnd_active = false;
  bool system_dnd_active = false;
  bool recording_notifications_enabled = false;
  bool meeting_reminders_enabled = false;
};
core::Json to_json(const NotificationStats& stats);

// Decides per notification (consent, permission, do-not-disturb, the switch of its kind) and shows the
// ones that pass. Settings changes go to the file first and into the in-memory copy second.
class NotificationManager {
 public:
  // Fails with the error of creating the consent manager.
  static std::expected<std::shared_ptr<NotificationManager>, std::string> create(app::AppHandle& app);
  // For tests: the settings file at an explicit path.
  static std::expected<std::shared_ptr<NotificationManager>, std::string> create_at(app::AppHandle& app,
                                                                                    std::filesystem::path file);

  Outcome initialize();
  bool is_initialized() const;

  Outcome show_notification(Notification notification);
  bool should_show_notification(const Notification& notification) const;
  Outcome show_recording_started(std::optional<std::string> meeting_name);
  Outcome show_recording_stopped();
  Outcome show_test_notification();
  bool is_dnd_active() const;
  std::expected<bool, std::string> request_permission();
  Outcome set_consent(bool value);
  Outcome set_manual_dnd(bool value);
  NotificationSettings get_settings() const;
  Outcome update_settings(NotificationSettings settings);
  NotificationStats get_stats() const;

  const SystemNotificationHandler& system() const { return system_; }
  const ConsentManager& consent() const { return consent_; }

  NotificationManager(app::AppHandle& app, ConsentManager consent, NotificationSettings settings);

 private:
  SystemNotificationHandler system_;
  ConsentManager consent_;
  mutable std::shared_mutex settings_lock_;
  NotificationSettings settings_;
  mutable std::shared_mutex initialized_lock_;
  bool initialized_ = false;
  // Serialises settings writers so the file and the in-memory copy end with the same command's values.
  std::mutex writers_;
};

inline constexpr const char* kMeetingReminderLimitError =
    "Meeting reminder cannot be more than 24 hours (1440 minutes)";

// Builds and initialises one manager; every path that creates a manager goes through it.
std::expected<std::shared_ptr<NotificationManager>, std::string> initialize_notification_manager(app::AppHandle& app);

// Fills an empty slot; a filled slot is left alone. Fails with "Failed to initialize notification manager: ...".
Outcome initialize_notification_manager_manual(app::AppHandle& app, NotificationManagerSlot& slot);

// The start-up task body: builds a manager, grants consent, records the permission, stores it in the slot.
// Runs synchronously; the outcome is only logged.
void run_notification_startup(app::AppHandle& app);
// What the setup calls after logging "Initializing notification system...": starts run_notification_startup
// on the runtime's blocking pool and returns at once.
void start_notification_startup(app::AppHandle& app);

// Recording start calls this; the outcome is only logged by the caller. Builds the manager when the slot is
// empty; when that fails, posts the notification directly if `show_recording_started` is stored on.
Outcome show_recording_started_notification(app::AppHandle& app, NotificationManagerSlot& slot,
                                            std::optional<std::string> meeting_name);
// Recording stop calls this; never builds a manager (falls back to a direct notification).
Outcome show_recording_stopped_notification(app::AppHandle& app, NotificationManagerSlot& slot);
// The same, with the slot taken from the application's state registry.
Outcome show_recording_started_notification(app::AppHandle& app, std::optional<std::string> meeting_name);
Outcome show_recording_stopped_notification(app::AppHandle& app);
// A failure the user must act on (the recording cannot be written): a `SystemError` notification, governed by
// its switch like any other. Never builds a manager (falls back to a direct notification).
Outcome show_system_error_notification(app::AppHandle& app, std::string body);

// Binds the fourteen notification commands and the "Notification" and "NotificationSettings" readers.
void register_notification_commands(app::CommandRegistry& registry);

}  // namespace notifications
