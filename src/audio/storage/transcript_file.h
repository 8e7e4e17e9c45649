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

// The transcript file of import and re-transcription, and cutting long speech before transcription.
namespace audio::storage::common {

// The interface's transcript segment of the meeting commands.
struct TranscriptSegment {
  std::string id;
  std::string text;
  std::string timestamp;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker;
  std::optional<core::Json> word_timings;
};

// Writes "transcripts.json" (keys sorted at every level; "sequence_id" is the position) through
// ".transcripts.json.tmp".
std::expected<void, std::string> write_transcripts_json(const std::filesystem::path& folder,
                                                        const std::vector<TranscriptSegment>& segments);

// One segment per (text, start ms, end ms), with a new "transcript-<uuid>" id and times in seconds.
std::vector<TranscriptSegment> create_transcript_segments(
    const std::vector<std::tuple<std::string, double, double>>& results);

// Cuts a segment longer than `max_samples` at its quietest 100 ms windows; the pieces cover every sample.
std::vector<SpeechSegment> split_segment_at_silence(const SpeechSegment& segment, std::size_t max_samples);

}  // namespace audio::storage::common
