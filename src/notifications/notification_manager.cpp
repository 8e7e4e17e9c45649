/*
 * Decides whether a notification may appear, posts it through the shell, and keeps the user's
 * settings in memory and on file. show_notification initializes the manager on first use, asks
 * should_show_notification, then passes the notification to the system handler. The setters hold
 * writers_, store the change through the consent manager, and update the in-memory copy under
 * settings_lock_ only if that succeeded. A thread may not lock a std::shared_mutex twice, so
 * methods release settings_lock_ before calling others that take it.
 */
#include "notifications/notification_manager.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/app_handle.h"
#include "core/log.h"
#include "platform/shell/shell.h"

namespace notifications {
namespace {

constexpr std::string_view kTarget = "app_lib::notifications::manager";
constexpr std::string_view kSystemTarget = "app_lib::notifications::system";

// The result points into `p` and is valid only as long as `p` is. Null means the kind has no
// switch of its own, which the caller takes as allowed. With no default label, a compiler can warn
// when a new kind is left out.
const bool* switch_of(const NotificationPreferences& p, const NotificationType& type) {
  using K = NotificationType::Kind;
  switch (type.kind) {
    case K::RecordingStarted:
      return &p.show_recording_started;
    case K::RecordingStopped:
      return &p.show_recording_stopped;
    case K::RecordingPaused:
      return &p.show_recording_paused;
    case K::RecordingResumed:
      return &p.show_recording_resumed;
    case K::TranscriptionComplete:
      return &p.show_transcription_complete;
    case K::MeetingReminder:
      return &p.show_meeting_reminders;
    case K::SystemError:
      return &p.show_system_errors;
    case K::Test:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

// --- system notifications ---

Outcome SystemNotificationHandler::show_notification(const Notification& notification) const {
  core::log::info(kSystemTarget, "Attempting to show notification: {}", notification.title);
  core::log::info(kSystemTarget, "Showing system notification through the shell's notification plug-in: {}",
                  notification.title);
  platform::shell::Notification posted;
  posted.title = notification.title;
  posted.body = notification.body;
  if (auto shown = app_->shell().show_notification(posted); !shown) {
    core::log::error(kSystemTarget, "The shell could not show the notification: {}", shown.error());
    return std::unexpected("Failed to show notification: " + shown.error());
  }
  core::log::info(kSystemTarget, "Notification shown through the shell: {}", notification.title);
  return {};
}

bool SystemNotificationHandler::request_permission() const {
  core::log::info(kSystemTarget, "Requesting notification permission");
  core::log::info(kSystemTarget, "Notification permission is granted automatically for applications of this shell");
  return true;
}

Outcome SystemNotificationHandler::clear_notifications() const {
  core::log::info(kSystemTarget, "Clearing all notifications");
  return {};
}

// These keys are what the get_notification_stats command returns, so renaming one changes its
// result.
core::Json to_json(const NotificationStats& s) {
  core::Json out = core::Json::object();
  out["consent_given"] = s.consent_given;
  out["system_permission_granted"] = s.system_permission_granted;
  out["manual_dnd_active"] = s.manual_dnd_active;
  out["system_dnd_active"] = s.system_dnd_active;
  out["recording_notifications_enabled"] = s.recording_notifications_enabled;
  out["meeting_reminders_enabled"] = s.meeting_reminders_enabled;
  return out;
}

// --- the manager ---

NotificationManager::NotificationManager(app::AppHandle& app, ConsentManager consent, NotificationSettings settings)
    : system_(app), consent_(std::move(consent)), settings_(std::move(settings)) {}

std::expected<std::shared_ptr<NotificationManager>, std::string> NotificationManager::create(app::AppHandle& app) {
  auto config = user_config_dir();
  if (!config) return std::unexpected(config.error());
  return create_at(app, *config / "parvolen log" / "notifications.json");
}

// The manager comes back built but not initialized; a caller runs initialize(), or the first
// show_notification does.
std::expected<std::shared_ptr<NotificationManager>, std::string> NotificationManager::create_at(
    app::AppHandle& app, std::filesystem::path file) {
  auto consent = ConsentManager::create_at(app, std::move(file));
  if (!consent) return std::unexpected(consent.error());
  // Settings that cannot be obtained do not stop creation: the defaults are used instead. This has
  // to run before `consent` is moved from in the next statement.
  NotificationSettings settings = consent->get_settings_with_migration().value_or(NotificationSettings{});
  auto manager = std::make_shared<NotificationManager>(app, std::move(*consent), std::move(settings));
  core::log::info(kTarget, "NotificationManager created successfully");
  return manager;
}

// The lock is held for the whole run, so a second caller waits and then finds the work done. If
// recording the permission fails, initialized_ stays false and the next call tries again.
Outcome NotificationManager::initialize() {
  std::unique_lock lock(initialized_lock_);
  if (initialized_) return {};
  core::log::info(kTarget, "Initializing notification system...");
  if (!consent_.has_consent())
    core::log::info(kTarget, "First launch detected, notification consent will be requested by UI");
  auto stored = consent_.load_settings();
  // Settings that cannot be loaded count as permission not yet granted; testing `stored` first
  // also keeps a failed result from being read.
  if (!stored || !stored->system_permission_granted) {
    const bool granted = system_.request_permission();
    if (auto recorded = consent_.set_system_permission(granted); !recorded) return recorded;
    if (granted)
      core::log::info(kTarget, "System notification permission granted");
    else
      core::log::warn(kTarget, "System notification permission was not granted");
  }
  initialized_ = true;
  core::log::info(kTarget, "Notification system initialized successfully");
  return {};
}

bool NotificationManager::is_initialized() const {
  std::shared_lock lock(initialized_lock_);
  return initialized_;
}

// Consent and permission come first, then do-not-disturb, then the switch of the kind. With manual
// do-not-disturb on, a High notification is refused while a Critical one goes on, yet a Critical
// SystemError is still refused when show_system_errors is off.
bool NotificationManager::should_show_notification(const Notification& notification) const {
  // One copy serves all the checks, so a change made meanwhile cannot mix old and new values, and
  // `allowed` points into memory that lives until the return.
  const NotificationSettings settings = get_settings();
  if (!settings.consent_given || !settings.system_permission_granted) return false;
  const bool dnd = settings.manual_dnd_mode || (settings.respect_do_not_disturb && system_.is_system_dnd_active());
  if (dnd && notification.priority != NotificationPriority::Critical) return false;
  const bool* allowed = switch_of(settings.notification_preferences, notification.notification_type);
  return allowed ? *allowed : true;
}

Outcome NotificationManager::show_notification(Notification notification) {
  // is_initialized() lets go of its lock before initialize() takes the same one exclusively.
  // Another thread may get in between, but initialize() checks the flag again under its lock.
  if (!is_initialized()) {
    if (auto ready = initialize(); !ready) return ready;
  }
  if (!should_show_notification(notification)) {
    core::log::info(kTarget, "Skipping notification due to settings: {}", notification.title);
    // A skip counts as success, so callers cannot tell it from a shown notification.
    return {};
  }
  core::log::info(kTarget, "Showing notification: {} ({} of text)", notification.title,
                  core::log::size_of(notification.body));
  return system_.show_notification(notification);
}

Outcome NotificationManager::show_recording_started(std::optional<std::string> meeting_name) {
  bool enabled = false;
  {
    // Kept to this block because show_notification below reads the settings under the same lock.
    // The switch is checked again there; this early look avoids building a notification and
    // initializing for nothing.
    std::shared_lock lock(settings_lock_);
    enabled = settings_.notification_preferences.show_recording_started;
  }
  core::log::info(kTarget, "🔔 Checking notification settings - show_recording_started: {}", enabled);
  if (!enabled) {
    core::log::info(kTarget, "🚫 Recording started notification is disabled, skipping");
    return {};
  }
  core::log::info(kTarget, "✅ Recording started notification is enabled, showing notification");
  return show_notification(Notification::recording_started(std::move(meeting_name)));
}

Outcome NotificationManager::show_recording_stopped() {
  {
    std::shared_lock lock(settings_lock_);
    if (!settings_.notification_preferences.show_recording_stopped) return {};
  }
  Notification n = Notification::make(kAppDisplayName, "Recording has been stopped and saved",
                                      NotificationType::Kind::RecordingStopped);
  n.timeout = NotificationTimeout::after(3);
  return show_notification(std::move(n));
}

// Goes straight to the system handler, past initialize() and should_show_notification, so consent,
// do-not-disturb and the switches have no say.
Outcome NotificationManager::show_test_notification() {
  Notification n =
      Notification::make(kAppDisplayName, "This is a test notification to verify the system is working correctly",
                         NotificationType::Kind::Test);
  n.timeout = NotificationTimeout::after(5);
  return system_.show_notification(n);
}

// Must stay the same rule as in should_show_notification, or the reported state and the decision
// would differ. The manual switch counts even with respect_do_not_disturb off; the system's state
// counts only with it on.
bool NotificationManager::is_dnd_active() const {
  std::shared_lock lock(settings_lock_);
  if (settings_.manual_dnd_mode) return true;
  return settings_.respect_do_not_disturb && system_.is_system_dnd_active();
}

std::expected<bool, std::string> NotificationManager::request_permission() {
  // Taken before settings_lock_, as in the other setters; a method that took the two in reverse
  // order could deadlock with them.
  std::lock_guard writer(writers_);
  const bool granted = system_.request_permission();
  if (auto recorded = consent_.set_system_permission(granted); !recorded) return std::unexpected(recorded.error());
  std::unique_lock lock(settings_lock_);
  settings_.system_permission_granted = granted;
  return granted;
}

Outcome NotificationManager::set_consent(bool value) {
  std::lock_guard writer(writers_);
  // The change is stored before settings_lock_ is taken, so readers are not held up by it. If
  // storing fails, the method returns and the old value stays in memory.
  if (auto stored = consent_.set_consent(value); !stored) return stored;
  {
    std::unique_lock lock(settings_lock_);
    settings_.consent_given = value;
  }
  core::log::info(kTarget, "User consent set to: {}", value);
  return {};
}

Outcome NotificationManager::set_manual_dnd(bool value) {
  std::lock_guard writer(writers_);
  if (auto stored = consent_.set_manual_dnd(value); !stored) return stored;
  {
    std::unique_lock lock(settings_lock_);
    settings_.manual_dnd_mode = value;
  }
  core::log::info(kTarget, "Manual DND mode set to: {}", value);
  return {};
}

// Returns a copy, so callers hold no lock while using it; later changes do not show in it.
NotificationSettings NotificationManager::get_settings() const {
  std::shared_lock lock(settings_lock_);
  return settings_;
}

Outcome NotificationManager::update_settings(NotificationSettings settings) {
  core::log::info(kTarget, "📝 Updating notification settings:");
  core::log::info(kTarget, "   show_recording_started: {}", settings.notification_preferences.show_recording_started);
  core::log::info(kTarget, "   show_recording_stopped: {}", settings.notification_preferences.show_recording_stopped);
  const auto& minutes = settings.notification_preferences.meeting_reminder_minutes;
  // Checked before anything is locked or written, so a refused update leaves file and memory as
  // they were. 1440 is accepted and 1441 refused; one value over the limit refuses the whole
  // update, and an empty list passes.
  if (std::any_of(minutes.begin(), minutes.end(), [](std::uint64_t m) { return m > 1440; }))
    return std::unexpected(std::string(kMeetingReminderLimitError));
  std::lock_guard writer(writers_);
  // Has to come before the move into settings_ below, which leaves `settings` without its
  // contents.
  if (auto saved = consent_.save_settings(settings); !saved) return saved;
  core::log::info(kTarget, "💾 Settings saved to disk");
  {
    std::unique_lock lock(settings_lock_);
    settings_ = std::move(settings);
  }
  core::log::info(kTarget, "✅ Notification settings updated successfully");
  return {};
}

// recording_notifications_enabled follows show_recording_started alone; switching off
// show_recording_stopped does not change it.
NotificationStats NotificationManager::get_stats() const {
  const NotificationSettings s = get_settings();
  return NotificationStats{
      .consent_given = s.consent_given,
      .system_permission_granted = s.system_permission_granted,
      .manual_dnd_active = s.manual_dnd_mode,
      .system_dnd_active = system_.is_system_dnd_active(),
      .recording_notifications_enabled = s.notification_preferences.show_recording_started,
      .meeting_reminders_enabled = s.notification_preferences.show_meeting_reminders,
  };
}

}  // namespace notifications
