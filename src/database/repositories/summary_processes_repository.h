#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "database/error.h"
#include "database/pool.h"
#include "database/repositories/date_time_utc.h"

// The one summary job of each meeting, with a backup of the previous result that survives a failed or
// cancelled regeneration.
namespace database::repositories {

inline constexpr std::string_view kSummaryPending = "PENDING";
inline constexpr std::string_view kSummaryCompleted = "completed";
inline constexpr std::string_view kSummaryFailed = "failed";
inline constexpr std::string_view kSummaryCancelled = "cancelled";
inline constexpr std::string_view kCancelledByUser = "Generation was cancelled by user";

struct SummaryProcess {
  std::string meeting_id;
  std::string status;
  DateTimeUtc created_at;
  DateTimeUtc updated_at;
  std::optional<std::string> error;
  std::optional<std::string> result;
  std::optional<DateTimeUtc> start_time;
  std::optional<DateTimeUtc> end_time;
  std::int64_t chunk_count = 0;
  double processing_time = 0.0;  // seconds
  std::optional<std::string> metadata;
  std::optional<std::string> result_backup;
  std::optional<DateTimeUtc> result_backup_timestamp;
};

class SummaryProcessesRepository {
 public:
  // A new job is PENDING; an existing one keeps its result and copies it into the backup.
  static Result<void> create_or_reset_process(Pool& pool, std::string_view meeting_id);
  static Result<void> update_process_completed(Pool& pool, std::string_view meeting_id, std::string_view result,
                                               std::int64_t chunk_count, double processing_time);
  // Both restore the backed-up result, if any, and clear the backup.
  static Result<void> update_process_failed(Pool& pool, std::string_view meeting_id, std::string_view error);
  static Result<void> update_process_cancelled(Pool& pool, std::string_view meeting_id);
  // false when the meeting does not exist or the value cannot be written as JSON; nothing changes then.
  static Result<bool> update_meeting_summary(Pool& pool, std::string_view meeting_id, const core::Json& result);
  static Result<std::optional<SummaryProcess>> get_summary_data(Pool& pool, std::string_view meeting_id);
  // Only when the meeting also has a transcript_chunks row.
  static Result<std::optional<SummaryProcess>> get_summary_data_with_chunks(Pool& pool, std::string_view meeting_id);
};

}  // namespace database::repositories
