#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace app {
class AppHandle;
}

// The notification settings with the user's consent, kept whole in "notifications.json".
namespace notifications {

struct NotificationPreferences {
  bool show_recording_started = false;
  bool show_recording_stopped = false;
  bool show_recording_paused = true;
  bool show_recording_resumed = true;
  bool show_transcription_complete = true;
  bool show_meeting_reminders = true;
  bool show_system_errors = true;
  std::vector<std::uint64_t> meeting_reminder_minutes = {15, 5};

  bool operator==(const NotificationPreferences&) const = default;
};

struct NotificationSettings {
  bool recording_notifications = true;
  bool time_based_reminders = true;
  bool meeting_reminders = true;
  bool respect_do_not_disturb = true;
  bool notification_sound = true;
  bool system_permission_granted = false;
  bool consent_given = false;
  bool manual_dnd_mode = false;
  NotificationPreferences notification_preferences;

  bool operator==(const NotificationSettings&) const = default;
};

core::Json to_json(const NotificationSettings& settings);
// Strict: all nine keys and the eight nested ones, each with its type; unknown keys are skipped.
std::expected<NotificationSettings, std::string> settings_from_json(const core::Json& value);
// The file's form: pretty-printed with two-space indentation, no newline after the closing brace.
std::string settings_file_text(const NotificationSettings& settings);

// The user's configuration directory ($XDG_CONFIG_HOME, else ~/.config); the settings file is
// "parvolen log/notifications.json" inside it. Fails with "Could not find config directory".
std::expected<std::filesystem::path, std::string> user_config_dir();
// "parvolen log/notifications.json" in that directory.
std::expected<std::filesystem::path, std::string> settings_file_path();

class ConsentManager {
 public:
  // Creates the folder of the file; fails with "Could not find config directory" or the file-system error.
  static std::expected<ConsentManager, std::string> create(app::AppHandle& app);
  static std::expected<ConsentManager, std::string> create_at(app::AppHandle& app, std::filesystem::path file);

  const std::filesystem::path& path() const { return path_; }

  std::expected<NotificationSettings, std::string> load_settings() const;
  std::expected<void, std::string> save_settings(const NotificationSettings& settings) const;
  std::expected<NotificationSettings, std::string> get_settings_with_migration() const;
  bool has_consent() const;
  std::expected<void, std::string> set_consent(bool value) const;
  std::expected<void, std::string> set_system_permission(bool value) const;
  std::expected<void, std::string> set_manual_dnd(bool value) const;

 private:
  ConsentManager(app::AppHandle& app, std::filesystem::path path) : app_(&app), path_(std::move(path)) {}

  app::AppHandle* app_;
  std::filesystem::path path_;
};

}  // namespace notifications
