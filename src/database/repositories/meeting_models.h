#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "database/repositories/date_time_utc.h"

// Row models of the meetings, meeting_notes and transcripts tables, and the records their reads build.
namespace database::repositories {

struct MeetingModel {
  std::string id;
  std::string title;
  DateTimeUtc created_at;
  DateTimeUtc updated_at;
  std::optional<std::string> folder_path;
  std::optional<std::string> participants;  // raw JSON; absent when the query has no such column
  std::optional<double> duration_seconds;   // the recording's length; absent when not known
};

struct MeetingWithStats {
  std::string id;
  std::string title;
  DateTimeUtc created_at;
  std::optional<double> duration_seconds;
  std::int64_t speaker_count = 0;
  bool has_summary = false;
  std::optional<std::string> calendar_event_key;
  std::optional<std::string> meeting_link;
};

struct MeetingNotesModel {
  std::string meeting_id;
  std::optional<std::string> notes_markdown;
  std::optional<std::string> notes_json;
  std::string created_at;  // as stored
  std::string updated_at;
};
// {"meeting_id", "notes_markdown", "notes_json", "created_at", "updated_at"}, absent values as null.
core::OrderedJson to_json(const MeetingNotesModel& notes);

// One transcripts row as read (word_timings is not part of it).
struct Transcript {
  std::string id;
  std::string meeting_id;
  std::string transcript;
  std::string timestamp;
  std::optional<std::string> summary;
  std::optional<std::string> action_items;
  std::optional<std::string> key_points;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker;
};

struct TranscriptPage {
  std::vector<Transcript> transcripts;
  std::int64_t total = 0;
};

// The meeting with all its segments, as get_meeting answers it.
struct MeetingTranscript {
  std::string id;
  std::string text;
  std::string timestamp;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker;
  std::optional<std::string> word_timings;  // never filled by the repository
};

struct MeetingDetails {
  std::string id;
  std::string title;
  std::string created_at;  // RFC 3339
  std::string updated_at;
  std::optional<double> duration_seconds;
  std::vector<std::string> participants;
  std::vector<MeetingTranscript> transcripts;
};

struct TranscriptSearchResult {
  std::string id;  // the meeting's id
  std::string title;
  std::string match_context;  // "matchContext" on the wire
  std::string timestamp;      // the matching segment's timestamp
};

// A segment of a finished recording as the interface sends it for saving.
struct SegmentInput {
  std::string text;
  std::string timestamp;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker;
  std::optional<std::string> word_timings;  // JSON text of a WordTiming list, stored unchanged
};

// A segment of a meeting folder's transcript file (import and re-transcription); keeps its own id.
struct FolderSegment {
  std::string id;
  std::string text;
  std::string timestamp;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker;  // re-transcription: carried from the earlier transcript
};

}  // namespace database::repositories
