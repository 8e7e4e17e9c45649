/*
 * Builds the notification manager, keeps it in a slot shared between threads, and shows recording
 * and error notifications through it. The start-up task fills the slot from a background thread;
 * the manual command or a recording-started notice can fill it sooner. Without a manager, a notice
 * goes straight to the shell if the stored switch of its kind allows it. Readers hold the slot's
 * lock shared during their whole call into the manager and a store takes it exclusively, so
 * replacing the manager waits for running notices. Managers are built with the lock released.
 */
#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "notifications/notification_manager.h"
#include "platform/shell/shell.h"

namespace notifications {
namespace {

constexpr std::string_view kTarget = "app_lib::notifications::commands";

// The debug format quotes the name, so a meeting really called none shows in quotes and differs
// from a missing name.
std::string describe(const std::optional<std::string>& name) { return name ? fmt::format("{:?}", *name) : "none"; }

// The caller must not hold the slot's lock, not even shared: std::shared_mutex is not recursive,
// and the thread would wait for itself.
void store(NotificationManagerSlot& slot, std::shared_ptr<NotificationManager> manager) {
  std::unique_lock lock(slot.lock);
  slot.manager = std::move(manager);
}

// The direct notification used when no manager can be built: only the stored switch of its kind decides.
Outcome show_fallback(app::AppHandle& app, bool NotificationPreferences::*kind_switch, std::string_view disabled_line,
                      std::string body) {
  auto consent = ConsentManager::create(app);
  if (!consent) return std::unexpected(consent.error());
  // Settings that fail to load are replaced by default ones, so the default value of the switch
  // decides; only a failed ConsentManager::create ends in an error here.
  const NotificationSettings settings = consent->load_settings().value_or(NotificationSettings{});
  // The member pointer lets one body serve every kind of notice. A switched-off kind returns
  // success, because dropping the notice is then the wanted result.
  if (!(settings.notification_preferences.*kind_switch)) {
    core::log::info(kTarget, "{}", disabled_line);
    return {};
  }
  platform::shell::Notification posted;
  posted.title = kAppDisplayName;
  posted.body = std::move(body);
  core::log::info(kTarget, "Showing fallback notification directly through the shell: {} - {}", posted.title,
                  posted.body);
  if (auto shown = app.shell().show_notification(posted); !shown) {
    core::log::error(kTarget, "Failed to show fallback notification: {}", shown.error());
    return std::unexpected("Failed to show notification: " + shown.error());
  }
  core::log::info(kTarget, "Successfully showed fallback notification: {}", posted.title);
  return {};
}

// The returned reference outlives the local pointer, so it is valid only while the app's state
// store keeps the slot.
NotificationManagerSlot& slot_of(app::AppHandle& app) {
  auto slot = app.states().get<NotificationManagerSlot>();
  if (!slot) {
    // The shell registers the slot before setup; a missing one is filled here rather than dereferenced.
    app.states().manage(std::make_shared<NotificationManagerSlot>(), "NotificationManagerSlot");
    slot = app.states().get<NotificationManagerSlot>();
  }
  return *slot;
}

}  // namespace

// Hands out a manager only after both create and initialize have succeeded. It leaves the slot
// alone, so each caller chooses when to publish the result.
std::expected<std::shared_ptr<NotificationManager>, std::string> initialize_notification_manager(app::AppHandle& app) {
  core::log::info(kTarget, "Initializing notification manager...");
  auto manager = NotificationManager::create(app);
  if (!manager) return std::unexpected(manager.error());
  if (auto ready = (*manager)->initialize(); !ready) return std::unexpected(ready.error());
  core::log::info(kTarget, "Notification manager initialized successfully");
  return manager;
}

// Succeeds without any work when the slot is already filled. The shared lock ends with its block,
// because store below needs the same mutex exclusively.
Outcome initialize_notification_manager_manual(app::AppHandle& app, NotificationManagerSlot& slot) {
  core::log::info(kTarget, "Manual initialization of notification manager requested");
  {
    std::shared_lock lock(slot.lock);
    if (slot.manager) return {};
  }
  auto manager = initialize_notification_manager(app);
  if (!manager) {
    core::log::error(kTarget, "Failed to initialize notification manager manually: {}", manager.error());
    return std::unexpected("Failed to initialize notification manager: " + manager.error());
  }
  store(slot, std::move(*manager));
  core::log::info(kTarget, "Notification manager initialized successfully via manual command");
  return {};
}

void run_notification_startup(app::AppHandle& app) {
  NotificationManagerSlot& slot = slot_of(app);
  // Consent is granted by default once, at the first launch; a withdrawal the user made later stands.
  std::error_code ec;
  const auto file = settings_file_path();
  // Checked before the manager is built, so a settings file written during set-up cannot hide a
  // first launch. With no known settings path this is false and no consent is granted.
  const bool first_launch = file && !std::filesystem::exists(*file, ec);
  auto manager = initialize_notification_manager(app);
  if (!manager) {
    core::log::error(kTarget, "Failed to initialize notification manager: {}", manager.error());
    return;
  }
  // A failure to save consent or to get permission is only logged; the manager is still published
  // below.
  if (first_launch) {
    if (auto consent = (*manager)->set_consent(true); !consent)
      core::log::error(kTarget, "Failed to set initial consent: {}", consent.error());
  }
  if (auto permission = (*manager)->request_permission(); !permission)
    core::log::error(kTarget, "Failed to request initial permission: {}", permission.error());
  // Publishing comes last, so other threads cannot reach this manager through the slot before
  // consent and permission have been dealt with.
  std::unique_lock lock(slot.lock);
  slot.manager = std::move(*manager);
  core::log::info(kTarget, "Notification system initialized with default permissions");
}

// The task keeps a reference to app, which must therefore live until the task has ended.
void start_notification_startup(app::AppHandle& app) {
  app.runtime().spawn_blocking([&app] { run_notification_startup(app); });
}

// Tries the manager in the slot, then a newly built one, then the direct shell notice. A failure
// inside an existing manager is returned as it is and does not lead to the fallback.
Outcome show_recording_started_notification(app::AppHandle& app, NotificationManagerSlot& slot,
                                            std::optional<std::string> meeting_name) {
  core::log::info(kTarget, "Attempting to show recording started notification for meeting: {}", describe(meeting_name));
  {
    std::shared_lock lock(slot.lock);
    if (slot.manager) {
      core::log::info(kTarget, "Notification manager found, showing recording started notification");
      return slot.manager->show_recording_started(std::move(meeting_name));
    }
  }
  core::log::info(kTarget, "Notification manager not initialized, initializing now...");
  auto manager = initialize_notification_manager(app);
  if (manager) {
    store(slot, std::move(*manager));
    core::log::info(kTarget, "Notification manager initialized, showing notification...");
    // store has released its exclusive lock, so the slot is locked again and read afresh; the
    // local pointer was moved away and can no longer be used.
    std::shared_lock lock(slot.lock);
    if (!slot.manager) {
      core::log::error(kTarget, "Manager still not available after initialization");
      return {};
    }
    return slot.manager->show_recording_started(std::move(meeting_name));
  }
  core::log::error(kTarget, "Failed to initialize notification manager: {}", manager.error());
  // meeting_name is still intact here, since both earlier moves sit in branches that return.
  return show_fallback(app, &NotificationPreferences::show_recording_started,
                       "Recording started notification is disabled in settings, skipping fallback",
                       Notification::recording_started(std::move(meeting_name)).body);
}

// Unlike the started notice, this one never builds a manager: an empty slot leads straight to the
// fallback.
Outcome show_recording_stopped_notification(app::AppHandle& app, NotificationManagerSlot& slot) {
  {
    std::shared_lock lock(slot.lock);
    if (slot.manager) return slot.manager->show_recording_stopped();
  }
  core::log::info(kTarget, "Notification manager not initialized for stop notification, using fallback...");
  return show_fallback(app, &NotificationPreferences::show_recording_stopped,
                       "Recording stopped notification is disabled in settings, skipping fallback",
                       "Recording has stopped");
}

Outcome show_recording_started_notification(app::AppHandle& app, std::optional<std::string> meeting_name) {
  return show_recording_started_notification(app, slot_of(app), std::move(meeting_name));
}

Outcome show_recording_stopped_notification(app::AppHandle& app) {
  return show_recording_stopped_notification(app, slot_of(app));
}

Outcome show_system_error_notification(app::AppHandle& app, std::string body) {
  NotificationManagerSlot& slot = slot_of(app);
  {
    std::shared_lock lock(slot.lock);
    if (slot.manager) {
      // make gets body before it is moved into the error field. Swapping these two lines would
      // leave the notification with an emptied text.
      Notification notification = Notification::make(kAppDisplayName, body, NotificationType::Kind::SystemError);
      notification.notification_type.error = std::move(body);
      notification.priority = NotificationPriority::High;
      return slot.manager->show_notification(std::move(notification));
    }
  }
  return show_fallback(app, &NotificationPreferences::show_system_errors,
                       "System error notification is disabled in settings, skipping fallback", std::move(body));
}

}  // namespace notifications
