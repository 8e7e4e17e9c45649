#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "audio/speech_segment.h"
#include "core/json.h"
#include "database/repositories/meeting_models.h"

namespace audio::storage {

// Why a meeting folder's transcript file was not written.
struct TranscriptFileError {
  enum class Kind { serialize, write, replace } kind;
  std::string reason;          // the serializer's or the system's error
  std::filesystem::path temp;  // write, replace: the temporary file
  int error = 0;               // write, replace: its errno
};

// The one writer of a meeting folder's "transcripts.json": {"last_updated", "segments", "total_segments",
// "version": "1.0"} pretty-printed with every object's keys in ascending order, put in place through
// core::files::write_atomic. The recording saver and import each give their own segment objects.
std::expected<void, TranscriptFileError> write_transcript_file(const std::filesystem::path& folder, core::Json segments,
                                                               const std::string& last_updated);

}  // namespace audio::storage

// The transcript file of import and re-transcription, and cutting long speech before transcription.
namespace audio::storage::common {

// Writes "transcripts.json" with the segments of import and re-transcription ("sequence_id" is the position,
// absent times are null).
std::expected<void, std::string> write_transcripts_json(
    const std::filesystem::path& folder, const std::vector<database::repositories::FolderSegment>& segments);

// One segment per (text, start ms, end ms), with a new "transcript-<uuid>" id and times in seconds: the record
// the meeting database keeps for a segment of a meeting folder.
std::vector<database::repositories::FolderSegment> create_transcript_segments(
    const std::vector<std::tuple<std::string, double, double>>& results);

// Cuts a segment longer than `max_samples` at its quietest 100 ms windows; the pieces cover every sample.
std::vector<SpeechSegment> split_segment_at_silence(const SpeechSegment& segment, std::size_t max_samples);

}  // namespace audio::storage::common
