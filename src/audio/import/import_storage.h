#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "audio/storage/transcript_file.h"

namespace database {
class Pool;
}

// What an import leaves behind: the meeting folder's files and the meeting with its transcript rows.
namespace audio::import {

// "audio." and the source's extension as written; "audio.mp4" when it has none.
std::string imported_audio_name(const std::filesystem::path& source);

// The meeting row, as long as the file it was made of (a length that is not a positive number is left
// unknown), and every transcript row in one transaction; answers the new meeting id.
std::expected<std::string, std::string> create_meeting_with_transcripts(
    database::Pool& pool, std::string_view title, std::string_view folder_path, double duration_seconds,
    const std::vector<database::repositories::FolderSegment>& segments);

// "metadata.json" of an imported meeting (keys sorted), through ".metadata.json.tmp".
std::expected<void, std::string> write_import_metadata(const std::filesystem::path& folder, std::string_view meeting_id,
                                                       std::string_view meeting_name, std::string_view audio_file,
                                                       double duration_seconds, std::string_view source);

}  // namespace audio::import
