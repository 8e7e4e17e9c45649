/*
 * Reads, checks and stores the user's recording settings, and prepares the folder that recordings
 * go to. A load turns the stored JSON into a record through one table of field readers, and gives
 * the defaults when the store or the value is unusable. A save runs in a fixed order: check a
 * changed folder, write the store, then apply the settings to the running process, so a failed
 * save leaves the running switches as they were. Folders are compared by path component, and one
 * counts as usable once a probe file has been created and written in it.
 */
#include "audio/storage/recording_preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "audio/backend_config.h"
#include "audio/recording_switches.h"
#include "core/ids.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "platform/kv_store/kv_store.h"

namespace audio::storage {
namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr std::string_view kTarget = "app_lib::audio::recording_preferences";
constexpr const char* kFolderName = "parvolen-log-recordings";
constexpr std::string_view kStorageCheck = "parvolen log storage check";

// An empty variable counts as unset, so an empty XDG_CONFIG_HOME still leads to ~/.config.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The folder named by XDG_<key>_DIR in the user-dirs file, else `fallback` under HOME.
std::optional<fs::path> user_dir(std::string_view key, const char* fallback) {
  // Without HOME there is neither a fallback nor a value for $HOME, so the lookup gives nothing
  // even when XDG_CONFIG_HOME is set.
  auto home = env("HOME");
  if (!home) return std::nullopt;
  fs::path config = env("XDG_CONFIG_HOME").value_or(*home + "/.config");
  std::ifstream file(config / "user-dirs.dirs");
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Five characters are the length of $HOME: with HOME=/home/u, "$HOME/Videos" becomes "/home/u"
    // + "/Videos". A value that is still not absolute is passed over and the search goes on.
    if (value.starts_with("$HOME")) value = *home + value.substr(5);
    if (value.starts_with('/')) return fs::path(value);
  }
  return fs::path(*home) / fallback;
}

std::string debug_form(const fs::path& path) { return fmt::format("\"{}\"", path.string()); }

std::string summary(const RecordingPreferences& p) {
  return fmt::format("save_folder={}, auto_save={}, format={}, mic={}, system={}, transcribe_mic={}, transcribe_sys={}",
                     debug_form(p.save_folder), p.auto_save, p.file_format, core::log::show(p.preferred_mic_device),
                     core::log::show(p.preferred_system_device), p.transcribe_microphone, p.transcribe_system_audio);
}

using core::json_reader::invalid_type;

using Reader = std::expected<void, std::string> (*)(const Json&, RecordingPreferences&);

// The field is a template argument, so each instance is a plain function whose address fits the
// Reader pointer in the constexpr table. Null is refused here, unlike for the optional texts.
template <bool RecordingPreferences::*Field>
std::expected<void, std::string> read_bool(const Json& v, RecordingPreferences& p) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  p.*Field = v.get<bool>();
  return {};
}

// Null clears the field, which mirrors to_json writing an unset value as null. An absent key does
// not get here and leaves the field untouched.
template <std::optional<std::string> RecordingPreferences::*Field>
std::expected<void, std::string> read_opt_text(const Json& v, RecordingPreferences& p) {
  if (v.is_null()) {
    p.*Field = std::nullopt;
    return {};
  }
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  p.*Field = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_folder(const Json& v, RecordingPreferences& p) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "path string"));
  p.save_folder = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_format(const Json& v, RecordingPreferences& p) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  p.file_format = v.get<std::string>();
  return {};
}

// One row per JSON key. A row's position is also its index in the array form, so inserting or
// moving a row changes how stored arrays are read; the row count is repeated in the length error
// of read_recording_preferences.
struct FieldReader {
  const char* name;
  bool required;
  Reader read;
};

// Declaration order; an absent optional field keeps the value of the record it is read into.
constexpr std::array<FieldReader, 11> kFields{{
    {"save_folder", true, read_folder},
    {"auto_save", true, read_bool<&RecordingPreferences::auto_save>},
    {"file_format", true, read_format},
    {"preferred_mic_device", false, read_opt_text<&RecordingPreferences::preferred_mic_device>},
    {"preferred_system_device", false, read_opt_text<&RecordingPreferences::preferred_system_device>},
    {"transcribe_microphone", false, read_bool<&RecordingPreferences::transcribe_microphone>},
    {"transcribe_system_audio", false, read_bool<&RecordingPreferences::transcribe_system_audio>},
    {"auto_stop_on_silence", false, read_bool<&RecordingPreferences::auto_stop_on_silence>},
    {"offer_unscheduled_calls", false, read_bool<&RecordingPreferences::offer_unscheduled_calls>},
    {"echo_cancellation", false, read_bool<&RecordingPreferences::echo_cancellation>},
    {"system_audio_backend", false, read_opt_text<&RecordingPreferences::system_audio_backend>},
}};

// Defaults for the fields a record may lack; the folder is not needed for them.
RecordingPreferences absent_field_values() {
  // The struct starts out with a back end name; clearing it makes a record without that key read
  // as "none given" instead of as a choice of that back end.
  RecordingPreferences p;
  p.system_audio_backend = std::nullopt;
  return p;
}

// Gives the parts that same_path compares. A trailing separator shows up as an empty last part and
// is dropped, and so is a "." after the start: "/a/./b/" gives "/", "a", "b". A leading "." stays,
// so "./a" and "a" differ. Links and ".." are not resolved, as the disk is not touched.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || (text == "." && !first)) continue;
    out.push_back(text);
    first = false;
  }
  return out;
}

std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace

RecordingPreferences RecordingPreferences::defaults() {
  RecordingPreferences p;
  p.save_folder = get_default_recordings_folder();
  return p;
}

fs::path get_default_recordings_folder() {
  if (auto videos = user_dir("VIDEOS", "Videos")) return *videos / kFolderName;
  if (auto documents = user_dir("DOCUMENTS", "Documents")) return *documents / kFolderName;
  return fs::path(".") / kFolderName;
}

Json to_json(const RecordingPreferences& p) {
  // Unset values are written as null rather than left out, so the stored object has the full set
  // of keys.
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"save_folder", p.save_folder.string()},
              {"auto_save", p.auto_save},
              {"file_format", p.file_format},
              {"preferred_mic_device", optional(p.preferred_mic_device)},
              {"preferred_system_device", optional(p.preferred_system_device)},
              {"transcribe_microphone", p.transcribe_microphone},
              {"transcribe_system_audio", p.transcribe_system_audio},
              {"auto_stop_on_silence", p.auto_stop_on_silence},
              {"offer_unscheduled_calls", p.offer_unscheduled_calls},
              {"echo_cancellation", p.echo_cancellation},
              {"system_audio_backend", optional(p.system_audio_backend)}};
}

// The first error ends the read, so callers get a complete record or none. Keys that are not in
// the table are ignored.
std::expected<RecordingPreferences, std::string> read_recording_preferences(const Json& value) {
  RecordingPreferences p = absent_field_values();
  if (value.is_array()) {
    // A shorter array is fine as long as the three required fields at the front are there: 3
    // values pass and the rest keep their start values, 2 values fail at index 2, and 12 are too
    // many.
    if (value.size() > kFields.size())
      return std::unexpected(core::json_reader::invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (i >= value.size()) {
        if (kFields[i].required)
          return std::unexpected(
              core::json_reader::invalid_length(value.size(), "struct RecordingPreferences with 11 elements"));
        continue;
      }
      if (auto read = kFields[i].read(value[i], p); !read) return std::unexpected(read.error());
    }
    return p;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct RecordingPreferences"));
  for (const auto& field : kFields) {
    auto it = value.find(field.name);
    if (it == value.end()) {
      if (field.required) return std::unexpected(core::json_reader::missing_field(field.name));
      continue;
    }
    if (auto read = field.read(*it, p); !read) return std::unexpected(read.error());
  }
  return p;
}

namespace recording_preferences {

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

namespace {

// The defaults are returned but not written back, so an unreadable value stays in the store until
// the next save.
RecordingPreferences load(bool quietly) {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) {
    if (!quietly) core::log::warn(kTarget, "Failed to access store: {}, using defaults", store.error());
    return RecordingPreferences::defaults();
  }
  RecordingPreferences preferences;
  auto stored = (*store)->get(kStoreKey);
  if (!stored) {
    if (!quietly) core::log::info(kTarget, "No stored preferences found, using defaults");
    preferences = RecordingPreferences::defaults();
  } else if (auto read = read_recording_preferences(*stored); !read) {
    if (!quietly) core::log::warn(kTarget, "Failed to deserialize preferences: {}, using defaults", read.error());
    preferences = RecordingPreferences::defaults();
  } else {
    if (!quietly) core::log::info(kTarget, "Loaded recording preferences from store");
    preferences = std::move(*read);
    // The back end in use replaces the stored name, so the caller sees what the process is running
    // with; loading does not switch it.
    preferences.system_audio_backend = to_string(backend_config::get_current_backend());
  }
  if (!quietly) core::log::info(kTarget, "Loaded recording preferences: {}", summary(preferences));
  return preferences;
}

}  // namespace

RecordingPreferences load_recording_preferences() { return load(false); }

RecordingPreferences load_recording_preferences_quietly() { return load(true); }

std::expected<void, std::string> save_recording_preferences(const RecordingPreferences& preferences) {
  const RecordingPreferences current = load_recording_preferences();
  // Checked only when the folder changes, so other settings can still be saved while the drive
  // with the present folder is disconnected.
  if (!same_path(preferences.save_folder, current.save_folder)) {
    if (auto prepared = prepare_recordings_folder(preferences.save_folder); !prepared) return prepared;
  }
  core::log::info(kTarget, "Saving recording preferences: {}", summary(preferences));
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::unexpected(fmt::format("Failed to access store: {}", store.error()));
  Json value;
  try {
    value = to_json(preferences);
    (void)value.dump();  // a folder that is not valid UTF-8 cannot be stored
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize preferences: {}", e.what()));
  }
  // Kept for undoing the set below: if the save to disk fails, the store object must not go on
  // holding a record the caller was told is not saved. When there was no earlier record, the key
  // is removed again.
  const std::optional<Json> previous = (*store)->get(kStoreKey);
  (*store)->set(kStoreKey, std::move(value));
  if (auto saved = (*store)->save(); !saved) {
    if (previous)
      (*store)->set(kStoreKey, *previous);
    else
      (*store)->remove(kStoreKey);
    return std::unexpected(fmt::format("Failed to save store to disk: {}", saved.error()));
  }
  core::log::info(kTarget, "Successfully persisted recording preferences to disk");
  // Reached after the record is on disk, so a failed save changes none of these switches.
  auto_stop::ENABLED = preferences.auto_stop_on_silence;
  meeting_apps::OFFER_ENABLED = preferences.offer_unscheduled_calls;
  if (preferences.system_audio_backend) {
    // A name that backend_from_string does not know leaves the back end as it is, and the save
    // still counts as done.
    if (auto backend = backend_from_string(*preferences.system_audio_backend)) {
      core::log::info(kTarget, "Setting audio capture backend to: {}", variant_name(*backend));
      backend_config::set_current_backend(*backend);
    }
  }
  return {};
}

// Another folder is not created when it is missing: it may sit on a drive that is not connected,
// and making the path would put the recordings on the wrong disk.
std::expected<void, std::string> prepare_recordings_folder(const fs::path& folder) {
  if (same_path(folder, get_default_recordings_folder())) {
    if (auto ensured = ensure_recordings_directory(folder); !ensured) return ensured;
  }
  return validate_recordings_folder(folder);
}

std::expected<void, std::string> ensure_recordings_directory(const fs::path& folder) {
  std::error_code ec;
  // A plain file at this path also counts as existing; the is_directory test in
  // validate_recordings_folder turns it down.
  if (fs::exists(folder, ec)) return {};
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  core::log::info(kTarget, "Created recordings directory: {}", debug_form(folder));
  return {};
}

std::expected<void, std::string> validate_recordings_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return std::unexpected("Choose an absolute recordings folder path");
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected(fmt::format(
        "Recordings folder is unavailable. Connect the drive or choose another folder: {}", folder.string()));
  fs::path probe;
  int fd = -1;
  int error = 0;
  // O_EXCL makes open fail on a name that is taken, so the probe cannot overwrite a file of the
  // user's. That case (EEXIST) tries another random name, up to 16 attempts in total; another
  // error, such as a read-only file system, ends the loop at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    probe = folder / (".tmp" + core::ids::random_hex(3));
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Saved at once, because later calls may change errno before the message is built.
    error = errno;
    if (fd < 0 && error != EEXIST) break;
  }
  if (fd < 0)
    return std::unexpected(fmt::format("Cannot write to recordings folder {}: {}", folder.string(), errno_text(error)));
  std::expected<void, std::string> result;
  // Creating an empty file can succeed on a full disk, so some bytes are written too. A short
  // count is a failure without an errno, hence its own text.
  const ssize_t written = ::write(fd, kStorageCheck.data(), kStorageCheck.size());
  if (written != static_cast<ssize_t>(kStorageCheck.size()))
    result = std::unexpected(fmt::format("failed to write {}: {}", probe.string(),
                                         written < 0 ? errno_text(errno) : std::string("short write")));
  ::close(fd);
  // The probe goes whether or not the write worked, and a failure to remove it does not change the
  // result.
  fs::remove(probe, ec);
  return result;
}

}  // namespace recording_preferences
}  // namespace audio::storage
