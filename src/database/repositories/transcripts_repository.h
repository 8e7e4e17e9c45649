#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/error.h"
#include "database/pool.h"
#include "database/repositories/meeting_models.h"

namespace database::repositories {

// Every query on transcripts and its full-text index.
struct TranscriptsRepository {
  // Creates the meeting with its segments in one transaction; answers the new meeting id.
  static Result<std::string> save_transcript(Pool& pool, std::string_view meeting_title,
                                             const std::vector<SegmentInput>& segments,
                                             const std::optional<std::string>& folder_path);
  static Result<void> save_imported_transcript(Pool& pool, std::string_view meeting_id, std::string_view meeting_title,
                                               std::string_view folder_path,
                                               const std::vector<FolderSegment>& segments);
  static Result<void> replace_meeting_transcripts(Pool& pool, std::string_view meeting_id,
                                                  const std::vector<FolderSegment>& segments);
  static Result<std::vector<Transcript>> get_transcripts_for_meeting(Pool& pool, std::string_view meeting_id);
  static Result<void> update_transcript_text(Pool& pool, std::string_view transcript_id, std::string_view text);
  // (segment id, speaker label) pairs, all or none; answers the rows changed.
  static Result<std::uint64_t> update_transcript_speakers(
      Pool& pool, const std::vector<std::pair<std::string, std::string>>& labels);

  // Quoted prefix terms joined by spaces; none when no token has a letter or digit.
  static std::optional<std::string> build_fts_query(std::string_view query);
  // Full-text search ranked by bm25 (at most 100); falls back to the LIKE search when it finds nothing
  // or fails.
  static Result<std::vector<TranscriptSearchResult>> search_transcripts(Pool& pool, std::string_view query);
  static Result<std::vector<TranscriptSearchResult>> search_transcripts_like(Pool& pool, std::string_view query);
  // About 100 bytes either side of the first case-insensitive occurrence of `query` in `text`.
  static std::string get_match_context(std::string_view text, std::string_view query);
};

}  // namespace database::repositories
