/*
 * Stores the notification settings as one JSON file and changes them by reading, altering and
 * rewriting it. Reading tries the strict settings_from_json first and falls back to
 * readable_fields, which salvages what it can, so a damaged file costs single fields rather than
 * all of them. Saving compares the new text with the file and replaces it only on a difference.
 * The manager's methods hold one process-wide lock around the unlocked helpers, and no settings
 * are cached between calls.
 */
#include "notifications/consent_manager.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/files.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/store_file.h"

namespace notifications {
namespace fs = std::filesystem;
namespace jr = core::json_reader;
using core::Json;

namespace {

constexpr std::string_view kTarget = "app_lib::notifications::consent_manager";

// Every read-change-write of the file runs alone, so two overlapping setters cannot lose a change.
std::mutex& file_lock() {
  // One mutex for the process, whatever the path or manager. It is not recursive, so code that
  // holds it must call load_unlocked and save_unlocked, not the public load and save methods.
  static std::mutex lock;
  return lock;
}

template <class T>
using Read = std::expected<T, std::string>;

Read<bool> read_bool_field(const Json& object, std::string_view key) {
  auto field = jr::field(object, key);
  if (!field) return std::unexpected(field.error());
  return jr::read_boolean(**field);
}

// Stops at the first field that fails and returns its error, so a half-filled result never leaves
// this function.
Read<NotificationPreferences> preferences_from_json(const Json& value) {
  if (auto object = jr::read_object(value, "NotificationPreferences"); !object) return std::unexpected(object.error());
  NotificationPreferences p;
  for (auto [key, target] : {
           std::pair{"show_recording_started", &p.show_recording_started},
           std::pair{"show_recording_stopped", &p.show_recording_stopped},
           std::pair{"show_recording_paused", &p.show_recording_paused},
           std::pair{"show_recording_resumed", &p.show_recording_resumed},
           std::pair{"show_transcription_complete", &p.show_transcription_complete},
           std::pair{"show_meeting_reminders", &p.show_meeting_reminders},
           std::pair{"show_system_errors", &p.show_system_errors},
       }) {
    auto flag = read_bool_field(value, key);
    if (!flag) return std::unexpected(flag.error());
    *target = *flag;
  }
  auto minutes = jr::field(value, "meeting_reminder_minutes");
  if (!minutes) return std::unexpected(minutes.error());
  if (!(*minutes)->is_array()) return std::unexpected(jr::invalid_type(**minutes, "a sequence"));
  // The defaults 15 and 5 have to go first: without this a stored [10] would become 15, 5, 10. An
  // empty array is accepted and means no reminder minutes.
  p.meeting_reminder_minutes.clear();
  for (const auto& item : **minutes) {
    auto entry = jr::read_u64(item);
    if (!entry) return std::unexpected(entry.error());
    p.meeting_reminder_minutes.push_back(*entry);
  }
  return p;
}

// Each field the stored object holds with its type; every other one keeps its default.
NotificationSettings readable_fields(const Json& value) {
  // Starts from the defaults, so a value that is not an object gives plain defaults.
  NotificationSettings s;
  if (!value.is_object()) return s;
  // Leaves the target untouched when the key is absent or holds another type: a stored "true" in
  // quotes does not count as a boolean.
  auto take = [](const Json& object, const char* key, bool& out) {
    if (auto it = object.find(key); it != object.end() && it->is_boolean()) out = it->get<bool>();
  };
  for (auto [key, target] : {
           std::pair{"recording_notifications", &s.recording_notifications},
           std::pair{"time_based_reminders", &s.time_based_reminders},
           std::pair{"meeting_reminders", &s.meeting_reminders},
           std::pair{"respect_do_not_disturb", &s.respect_do_not_disturb},
           std::pair{"notification_sound", &s.notification_sound},
           std::pair{"system_permission_granted", &s.system_permission_granted},
           std::pair{"consent_given", &s.consent_given},
           std::pair{"manual_dnd_mode", &s.manual_dnd_mode},
       })
    take(value, key, *target);
  auto nested = value.find("notification_preferences");
  // The top-level switches read so far are kept even when the nested object is missing or
  // unusable.
  if (nested == value.end() || !nested->is_object()) return s;
  auto& p = s.notification_preferences;
  for (auto [key, target] : {
           std::pair{"show_recording_started", &p.show_recording_started},
           std::pair{"show_recording_stopped", &p.show_recording_stopped},
           std::pair{"show_recording_paused", &p.show_recording_paused},
           std::pair{"show_recording_resumed", &p.show_recording_resumed},
           std::pair{"show_transcription_complete", &p.show_transcription_complete},
           std::pair{"show_meeting_reminders", &p.show_meeting_reminders},
           std::pair{"show_system_errors", &p.show_system_errors},
       })
    take(*nested, key, *target);
  if (auto minutes = nested->find("meeting_reminder_minutes"); minutes != nested->end() && minutes->is_array()) {
    std::vector<std::uint64_t> read;
    for (const auto& item : *minutes)
      if (auto entry = jr::read_u64(item)) read.push_back(*entry);
    // The list is taken whole or not at all. For [30, "x", 10] two of three entries read, so the
    // default 15 and 5 stay instead of a shortened list; an empty array matches 0 to 0 and
    // replaces the default.
    if (read.size() == minutes->size()) p.meeting_reminder_minutes = std::move(read);
  }
  return s;
}

// The file's settings with how it was read: a file that is damaged or lacks a field still gives every field it
// holds, and counts as not read whole, so that it is set aside before it is replaced.
struct Stored {
  NotificationSettings settings;
  // Kept beside the settings because save_unlocked hands it to ready_to_replace before writing.
  core::store_file::Reading reading;
  // Set exactly when reading.whole is false.
  std::optional<std::string> complaint;  // why the file was not read whole
};

Stored read_stored(const fs::path& path) {
  Stored stored;
  stored.reading = core::store_file::read(path);
  if (!stored.reading.whole) {
    stored.settings = readable_fields(stored.reading.value);
    stored.complaint = "the file is damaged";
    return stored;
  }
  // The file was read whole, but its content may still lack a field or hold a wrong type. A file
  // with just "consent_given": true fails here on the first missing key, then keeps that consent
  // through readable_fields while the other fields take defaults.
  auto settings = settings_from_json(stored.reading.value);
  if (settings) {
    stored.settings = std::move(*settings);
    return stored;
  }
  stored.settings = readable_fields(stored.reading.value);
  stored.complaint = settings.error();
  // Marks the reading as not whole although the file itself was read, so that a later save treats
  // it like a damaged one.
  stored.reading.whole = false;
  return stored;
}

// The caller must hold file_lock. Damage shows up as a warning in the log, not as an error, and
// nothing is written here.
Read<NotificationSettings> load_unlocked(const fs::path& path) {
  std::error_code ec;
  // With an error code the check does not throw; a failed check counts as no file and gives the
  // defaults.
  if (!fs::exists(path, ec)) {
    core::log::info(kTarget, "No notification settings file found, using defaults");
    return NotificationSettings{};
  }
  auto stored = read_stored(path);
  if (stored.complaint)
    core::log::warn(kTarget, "Notification settings could not be read whole ({}); keeping every setting that could",
                    *stored.complaint);
  else
    core::log::info(kTarget, "Loaded notification settings from disk");
  return std::move(stored.settings);
}

// Replaces the file whole through a temporary name, and only when its text changes: a write cut short
// can never leave a torn file that would reset every switch on the next read. A file that was not read whole
// is set aside first.
Read<void> save_unlocked(const fs::path& path, const NotificationSettings& settings) {
  const std::string text = settings_file_text(settings);
  // The comparison is byte for byte, so a file with equal values but other spacing or extra keys
  // is still rewritten.
  if (auto current = core::files::read_all(path); current && *current == text) return {};
  // Reads the file again because save_settings arrives without an earlier reading, and the
  // decision to set it aside must rest on what is on disk now.
  auto stored = read_stored(path);
  // Must come before the write, which replaces the old content. On failure the save stops and
  // nothing is written.
  if (auto ready = core::store_file::ready_to_replace(path, stored.reading); !ready)
    return std::unexpected(ready.error());
  // Mode 0600 lets the owner alone read and write the file.
  if (auto written = core::files::write_atomic(path, text, 0600); !written)
    return std::unexpected(fmt::format("{}: {}", path.string(), written.error()));
  core::log::info(kTarget, "Saved notification settings to disk");
  return {};
}

// Shared by the three setters, which name their field by a member pointer. The lock spans load and
// save: if consent and manual DND are set at the same time, the second call loads what the first
// one saved and keeps it.
Read<void> set_field(const fs::path& path, bool NotificationSettings::*field, bool value, std::string_view line) {
  std::lock_guard lock(file_lock());
  NotificationSettings settings = load_unlocked(path).value_or(NotificationSettings{});
  settings.*field = value;
  // The line below is logged after a successful save, which includes the case where the value was
  // already set and no write was needed.
  if (auto saved = save_unlocked(path, settings); !saved) return saved;
  core::log::info(kTarget, "{}{}", line, value);
  return {};
}

}  // namespace

// The keys must match those in settings_from_json and readable_fields. A key required there but
// not written here would make every saved file fail the strict read.
Json to_json(const NotificationSettings& s) {
  const auto& p = s.notification_preferences;
  Json preferences = Json::object();
  preferences["show_recording_started"] = p.show_recording_started;
  preferences["show_recording_stopped"] = p.show_recording_stopped;
  preferences["show_recording_paused"] = p.show_recording_paused;
  preferences["show_recording_resumed"] = p.show_recording_resumed;
  preferences["show_transcription_complete"] = p.show_transcription_complete;
  preferences["show_meeting_reminders"] = p.show_meeting_reminders;
  preferences["show_system_errors"] = p.show_system_errors;
  preferences["meeting_reminder_minutes"] = p.meeting_reminder_minutes;

  Json out = Json::object();
  out["recording_notifications"] = s.recording_notifications;
  out["time_based_reminders"] = s.time_based_reminders;
  out["meeting_reminders"] = s.meeting_reminders;
  out["respect_do_not_disturb"] = s.respect_do_not_disturb;
  out["notification_sound"] = s.notification_sound;
  out["system_permission_granted"] = s.system_permission_granted;
  out["consent_given"] = s.consent_given;
  out["manual_dnd_mode"] = s.manual_dnd_mode;
  out["notification_preferences"] = std::move(preferences);
  return out;
}

// Since every key is required, no default survives in a successful result. The error is that of
// the first field that fails, in the order listed, with the nested preferences last.
std::expected<NotificationSettings, std::string> settings_from_json(const Json& value) {
  if (auto object = jr::read_object(value, "NotificationSettings"); !object) return std::unexpected(object.error());
  NotificationSettings s;
  for (auto [key, target] : {
           std::pair{"recording_notifications", &s.recording_notifications},
           std::pair{"time_based_reminders", &s.time_based_reminders},
           std::pair{"meeting_reminders", &s.meeting_reminders},
           std::pair{"respect_do_not_disturb", &s.respect_do_not_disturb},
           std::pair{"notification_sound", &s.notification_sound},
           std::pair{"system_permission_granted", &s.system_permission_granted},
           std::pair{"consent_given", &s.consent_given},
           std::pair{"manual_dnd_mode", &s.manual_dnd_mode},
       }) {
    auto flag = read_bool_field(value, key);
    if (!flag) return std::unexpected(flag.error());
    *target = *flag;
  }
  auto preferences_field = jr::field(value, "notification_preferences");
  if (!preferences_field) return std::unexpected(preferences_field.error());
  auto preferences = preferences_from_json(**preferences_field);
  if (!preferences) return std::unexpected(preferences.error());
  s.notification_preferences = std::move(*preferences);
  return s;
}

// save_unlocked compares this text with the file, so a change of format causes a rewrite at the
// next save even when no setting changed.
std::string settings_file_text(const NotificationSettings& settings) { return to_json(settings).dump(2); }

std::expected<fs::path, std::string> user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is ignored: with "conf" there and HOME set to /home/u,
  // the result is /home/u/.config.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config";
  return std::unexpected(std::string("Could not find config directory"));
}

// Only composes the path; create_at makes the folder.
std::expected<fs::path, std::string> settings_file_path() {
  auto config = user_config_dir();
  if (!config) return std::unexpected(config.error());
  return *config / "parvolen log" / "notifications.json";
}

std::expected<ConsentManager, std::string> ConsentManager::create(app::AppHandle& app) {
  auto file = settings_file_path();
  if (!file) return std::unexpected(file.error());
  return create_at(app, std::move(*file));
}

// Accepts any file location, where create uses the user's configuration directory. A folder that
// already exists is no error, and the file itself first appears with a save.
std::expected<ConsentManager, std::string> ConsentManager::create_at(app::AppHandle& app, fs::path file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", file.parent_path().string(), ec.message()));
  return ConsentManager(app, std::move(file));
}

// Leaves the disk as it is: a missing file gives defaults and a damaged one is not repaired.
std::expected<NotificationSettings, std::string> ConsentManager::load_settings() const {
  std::lock_guard lock(file_lock());
  return load_unlocked(path_);
}

// Writes every field from the caller's copy, so a change that a setter saved after that copy was
// loaded is overwritten. Use the setters to change one field.
std::expected<void, std::string> ConsentManager::save_settings(const NotificationSettings& settings) const {
  std::lock_guard lock(file_lock());
  return save_unlocked(path_, settings);
}

// Loads and saves under one lock, which brings the file to the current form: a missing file is
// created with defaults, and absent fields are filled in. A file already in that form is not
// written. If the save fails, the error is returned instead of the loaded settings.
std::expected<NotificationSettings, std::string> ConsentManager::get_settings_with_migration() const {
  std::lock_guard lock(file_lock());
  NotificationSettings settings = load_unlocked(path_).value_or(NotificationSettings{});
  if (auto saved = save_unlocked(path_, settings); !saved) return std::unexpected(saved.error());
  return settings;
}

// A load error counts as no consent, and so does a missing file, since consent_given defaults to
// false.
bool ConsentManager::has_consent() const {
  auto settings = load_settings();
  return settings && settings->consent_given;
}

std::expected<void, std::string> ConsentManager::set_consent(bool value) const {
  return set_field(path_, &NotificationSettings::consent_given, value, "Updated notification consent: ");
}

// Records the given value in the file; it does not ask the system for the permission.
std::expected<void, std::string> ConsentManager::set_system_permission(bool value) const {
  return set_field(path_, &NotificationSettings::system_permission_granted, value,
                   "Updated system notification permission: ");
}

// Changes manual_dnd_mode alone; respect_do_not_disturb keeps its stored value.
std::expected<void, std::string> ConsentManager::set_manual_dnd(bool value) const {
  return set_field(path_, &NotificationSettings::manual_dnd_mode, value, "Set manual DND mode: ");
}

}  // namespace notifications
