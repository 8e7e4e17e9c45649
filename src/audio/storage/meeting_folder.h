#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

// The meeting folder: one per meeting under the recordings folder.
namespace audio::storage::audio_processing {

// Each of " * / : < > ? \ | and every control character becomes "_", then white space is trimmed.
std::string sanitize_filename(std::string_view name);

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// "<sanitised name>_<UTC %Y-%m-%d_%H-%M>" in at most `max_bytes` bytes: a long name is cut between two
// characters, so that a title in any script still gets a folder and the time stays whole.
std::string meeting_folder_name(std::string_view meeting_name, std::chrono::system_clock::time_point at,
                                std::size_t max_bytes = kMaxNameBytes);

// Creates a new folder for the meeting (and ".checkpoints" inside it when asked), its name within the
// recordings folder's file system's limit. A meeting never reuses another's folder: when the name is taken
// (same name, same minute) a suffix "_2", "_3", ... is added, inside the same limit.
std::expected<std::filesystem::path, std::string> create_meeting_folder(
    const std::filesystem::path& recordings_folder, std::string_view meeting_name, bool with_checkpoints,
    const core::Clock& clock = core::system_clock());

}  // namespace audio::storage::audio_processing

namespace audio::storage {

// The meeting's audio file in its folder, or nullopt when it holds none: the known names first, in the
// order a recording or an import writes them, then any file with an audio or video extension.
std::optional<std::filesystem::path> find_meeting_audio(const std::filesystem::path& folder);

}  // namespace audio::storage
