#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace audio::storage {

// The user's standing choices for meeting recordings, kept under "preferences" in
// "recording_preferences.json". Field order is the order of the JSON form.
struct RecordingPreferences {
  std::filesystem::path save_folder;
  bool auto_save = true;
  std::string file_format = "mp4";
  std::optional<std::string> preferred_mic_device;
  std::optional<std::string> preferred_system_device;
  bool transcribe_microphone = true;
  bool transcribe_system_audio = true;
  bool auto_stop_on_silence = true;
  bool offer_unscheduled_calls = true;
  bool echo_cancellation = false;
  std::optional<std::string> system_audio_backend = "coreaudio";

  // Computes the default recordings folder each time.
  static RecordingPreferences defaults();
  bool operator==(const RecordingPreferences&) const = default;
};

core::Json to_json(const RecordingPreferences& preferences);
// Reads the object form (or the array of values in field order); the error is the reader's message, e.g.
// "missing field `auto_save`".
std::expected<RecordingPreferences, std::string> read_recording_preferences(const core::Json& value);

// The user's videos folder, else the documents folder, joined with "parvolen-log-recordings"; without
// either, that name under ".".
std::filesystem::path get_default_recordings_folder();

namespace recording_preferences {

inline constexpr const char* kStoreFile = "recording_preferences.json";
inline constexpr const char* kStoreKey = "preferences";

// Never fails: an unreadable store, a missing key or a malformed value give the defaults.
RecordingPreferences load_recording_preferences();
// The same record without a line in the log, for a watcher that reads it every second.
RecordingPreferences load_recording_preferences_quietly();
// Stores the record and applies its process-wide effects (auto-stop, call offer, capture back end).
std::expected<void, std::string> save_recording_preferences(const RecordingPreferences& preferences);

// Creates the default folder when it is the one asked for, then validates the folder.
std::expected<void, std::string> prepare_recordings_folder(const std::filesystem::path& folder);
std::expected<void, std::string> validate_recordings_folder(const std::filesystem::path& folder);
std::expected<void, std::string> ensure_recordings_directory(const std::filesystem::path& folder);

// Equal as paths component by component, so a trailing separator does not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace recording_preferences
}  // namespace audio::storage
