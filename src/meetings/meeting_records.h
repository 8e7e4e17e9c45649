#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/json.h"
#include "database/repositories/meeting_models.h"

// The meeting records as the interface receives them. Keys are written in their declared order (not
// alphabetically); optional values are null or left out as each record says.
namespace api {

namespace repo = database::repositories;

// One entry of the meeting list ("Meeting").
core::OrderedJson meeting_json(const repo::MeetingWithStats& meeting);
// A segment ("MeetingTranscript"): the audio times, duration, speaker and word timings only when set.
core::OrderedJson segment_json(const repo::MeetingTranscript& segment);
core::OrderedJson segment_json(const repo::Transcript& row);
core::OrderedJson details_json(const repo::MeetingDetails& details);
// One meeting without its segments ("MeetingMetadata"); "folder_path" only when set.
core::OrderedJson metadata_json(const repo::MeetingModel& meeting);
// One page ("PaginatedTranscriptsResponse"); `offset` is the one the page was asked for.
core::OrderedJson page_json(const repo::TranscriptPage& page, std::int64_t offset);
core::OrderedJson search_hit_json(const repo::TranscriptSearchResult& hit);

// Reads one element of the save command's "transcripts" array ("TranscriptSegment"). Keys other than its
// eight are ignored; the failure is the reader's description of the first mismatch.
std::expected<repo::SegmentInput, std::string> read_transcript_segment(const core::Json& value);

}  // namespace api
