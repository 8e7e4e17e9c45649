#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/error.h"
#include "database/pool.h"
#include "database/repositories/meeting_models.h"

namespace database::repositories {

// Every query on the meetings table. Stateless; each operation borrows connections from the pool.
struct MeetingsRepository {
  static Result<std::vector<MeetingWithStats>> get_meetings_with_stats(Pool& pool);
  static Result<std::optional<MeetingModel>> get_meeting_metadata(Pool& pool, std::string_view meeting_id);
  static Result<std::optional<std::string>> get_stored_folder_path(Pool& pool, std::string_view meeting_id);
  // The folders of all meetings that have one.
  static Result<std::vector<std::string>> get_folder_paths(Pool& pool);
  static Result<std::optional<std::string>> get_meeting_participants(Pool& pool, std::string_view meeting_id);
  static Result<std::optional<std::string>> get_confirmed_speakers(Pool& pool, std::string_view meeting_id);
  static Result<bool> update_meeting_title(Pool& pool, std::string_view meeting_id, std::string_view title);
  static Result<void> set_participants(Pool& pool, std::string_view meeting_id, const std::vector<std::string>& names);
  static Result<void> set_calendar_event_key(Pool& pool, std::string_view meeting_id,
                                             const std::optional<std::string>& key);
  static Result<void> set_meeting_link(Pool& pool, std::string_view meeting_id, const std::optional<std::string>& link);
  static Result<std::uint64_t> rename_speaker(Pool& pool, std::string_view meeting_id, std::string_view old_label,
                                              std::string_view new_label);
  static Result<bool> delete_meeting(Pool& pool, std::string_view meeting_id);

  // The meeting with all its segments in playback order; an unknown id is the row-not-found failure.
  static Result<MeetingDetails> get_meeting(Pool& pool, std::string_view meeting_id);
  static Result<TranscriptPage> get_meeting_transcripts_paginated(Pool& pool, std::string_view meeting_id,
                                                                  std::int64_t limit, std::int64_t offset);
};

// A JSON array of strings, trimmed, blanks dropped; anything else reads as an empty list.
std::vector<std::string> parse_participants(const std::optional<std::string>& text);
// An http(s) link with something after the scheme, trimmed; its case kept. None otherwise.
std::optional<std::string_view> clean_meeting_link(std::string_view link);

// Shared with the transcripts repository: the playback order of a meeting's segments and the row reader.
inline constexpr std::string_view kSegmentOrder = "ORDER BY audio_start_time IS NULL, audio_start_time ASC, rowid ASC";
Result<Transcript> read_transcript(const Row& row);
bool is_blank(std::string_view text);

}  // namespace database::repositories
