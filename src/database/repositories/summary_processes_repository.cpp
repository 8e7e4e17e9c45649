/*
 * Keeps one row per meeting that tracks the generation of its summary, and guards the previous
 * summary while a new one is made. A run starts with create_or_reset_process, which copies the
 * current result into a backup, and ends in one of three updates: completion drops the backup,
 * failure and cancellation restore it. A summary edited outside a run is saved in a transaction
 * that also touches the meeting's own row. Reads turn a row into a SummaryProcess, with none for a
 * missing row.
 */
#include "database/repositories/summary_processes_repository.h"

#include "core/log.h"
#include "core/time.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "app_lib::database::repositories::summary_processes";

// Looks at the raw text first because NULL is a valid "not set" here. Text that is present but
// can't be read as a time is still an error, not an empty value.
Result<std::optional<DateTimeUtc>> optional_time_column(const Row& row, std::string_view column) {
  auto text = row.opt_text(column);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<DateTimeUtc>{};
  auto at = read_date_time(row, column);
  if (!at) return std::unexpected(at.error());
  return std::optional<DateTimeUtc>(*at);
}

// Stops at the first column that fails, so a caller never sees a partly filled process. Meeting
// id, status and the two row times are required; the remaining columns may be NULL.
Result<SummaryProcess> read_process(Row& row) {
  SummaryProcess p;
  auto meeting_id = row.text("meeting_id");
  if (!meeting_id) return std::unexpected(meeting_id.error());
  p.meeting_id = std::move(*meeting_id);
  auto status = row.text("status");
  if (!status) return std::unexpected(status.error());
  p.status = std::move(*status);

  auto created = read_date_time(row, "created_at");
  if (!created) return std::unexpected(created.error());
  p.created_at = *created;
  auto updated = read_date_time(row, "updated_at");
  if (!updated) return std::unexpected(updated.error());
  p.updated_at = *updated;

  // Pairs each column name with the address of its field, so one body serves all four. The
  // pointers refer to the local p and are used only inside the loop.
  for (auto [column, into] : {std::pair{"error", &p.error}, std::pair{"result", &p.result},
                              std::pair{"metadata", &p.metadata}, std::pair{"result_backup", &p.result_backup}}) {
    auto value = row.opt_text(column);
    if (!value) return std::unexpected(value.error());
    *into = std::move(*value);
  }
  for (auto [column, into] : {std::pair{"start_time", &p.start_time}, std::pair{"end_time", &p.end_time},
                              std::pair{"result_backup_timestamp", &p.result_backup_timestamp}}) {
    auto value = optional_time_column(row, column);
    if (!value) return std::unexpected(value.error());
    *into = *value;
  }
  // NULL becomes 0, and likewise 0.0 for the time below, so a process that hasn't recorded them
  // can't be told from one that recorded zero.
  auto chunks = row.opt_int64("chunk_count");
  if (!chunks) return std::unexpected(chunks.error());
  p.chunk_count = chunks->value_or(0);
  auto seconds = row.opt_real("processing_time");
  if (!seconds) return std::unexpected(seconds.error());
  p.processing_time = seconds->value_or(0.0);
  return p;
}

}  // namespace

Result<void> SummaryProcessesRepository::create_or_reset_process(Pool& pool, std::string_view meeting_id) {
  core::log::info(kTarget, "Creating or resetting summary process for meeting_id: {}", meeting_id);
  const std::string now = core::time::rfc3339_utc_now();
  // The right-hand sides read the row as it was before the update. If result holds "A", both
  // result and result_backup hold "A" afterwards, so the old summary stays readable during the
  // run. A new row starts with both NULL. created_at is set only on insert.
  auto done = pool.execute(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, result, error) "
      "VALUES (?1, 'PENDING', ?2, ?2, ?2, NULL, NULL) "
      "ON CONFLICT(meeting_id) DO UPDATE SET status = 'PENDING', updated_at = excluded.updated_at, "
      "start_time = excluded.start_time, result_backup = summary_processes.result, "
      "result_backup_timestamp = excluded.updated_at, result = summary_processes.result, error = NULL",
      meeting_id, now);
  if (!done) return std::unexpected(done.error());
  core::log::info(kTarget, "Backed up existing summary before regeneration for meeting_id: {}", meeting_id);
  return {};
}

Result<void> SummaryProcessesRepository::update_process_completed(Pool& pool, std::string_view meeting_id,
                                                                  std::string_view result, std::int64_t chunk_count,
                                                                  double processing_time) {
  const std::string now = core::time::rfc3339_utc_now();
  // Once the new result is stored the backup is cleared in the same statement; if it were left, a
  // later failure without a reset would bring back an outdated summary. The placeholders are
  // positional, so now is bound twice, for updated_at and end_time.
  auto done = pool.execute(
      "UPDATE summary_processes\n"
      "SET status = 'completed', result = ?, updated_at = ?, end_time = ?, chunk_count = ?, processing_time = ?, "
      "error = NULL, result_backup = NULL, result_backup_timestamp = NULL\n"
      "WHERE meeting_id = ?",
      result, now, now, chunk_count, processing_time, meeting_id);
  if (!done) return std::unexpected(done.error());
  core::log::info(kTarget, "Summary completed and backup cleared for meeting_id: {}", meeting_id);
  return {};
}

Result<void> SummaryProcessesRepository::update_process_failed(Pool& pool, std::string_view meeting_id,
                                                               std::string_view error) {
  const std::string now = core::time::rfc3339_utc_now();
  // COALESCE sees the old backup even though the same statement nulls it. With backup "A" the
  // result becomes "A"; with no backup, as on a first run, the result stays what it was, possibly
  // NULL.
  auto done = pool.execute(
      "UPDATE summary_processes SET status = 'failed', error = ?, updated_at = ?, end_time = ?, "
      "result = COALESCE(result_backup, result), result_backup = NULL, result_backup_timestamp = NULL "
      "WHERE meeting_id = ?",
      error, now, now, meeting_id);
  if (!done) return std::unexpected(done.error());
  core::log::info(kTarget, "Summary generation failed and backup restored for meeting_id: {}", meeting_id);
  return {};
}

// Same restore as for a failure, but with its own status and a fixed message in the error column.
Result<void> SummaryProcessesRepository::update_process_cancelled(Pool& pool, std::string_view meeting_id) {
  const std::string now = core::time::rfc3339_utc_now();
  auto done = pool.execute(
      "UPDATE summary_processes SET status = 'cancelled', updated_at = ?, end_time = ?, "
      "error = 'Generation was cancelled by user', result = COALESCE(result_backup, result), "
      "result_backup = NULL, result_backup_timestamp = NULL WHERE meeting_id = ?",
      now, now, meeting_id);
  if (!done) return std::unexpected(done.error());
  core::log::info(kTarget, "Marked summary process as cancelled and restored backup for meeting_id: {}", meeting_id);
  return {};
}

// True means saved. False covers two refusals that are not database errors: the meeting doesn't
// exist, or the JSON can't be turned into text.
Result<bool> SummaryProcessesRepository::update_meeting_summary(Pool& pool, std::string_view meeting_id,
                                                                const core::Json& result) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  // Both updates below share this transaction, so the summary and the meeting's updated_at change
  // together or not at all. All statements must run on this same connection, not through the pool,
  // or they would fall outside it.
  auto tx = Transaction::begin(**conn);
  if (!tx) return std::unexpected(tx.error());

  // Only the presence of a row counts; the 1 is a dummy value for the reader to return.
  auto exists = (*conn)->fetch_optional<int>(
      "SELECT 1 FROM meetings WHERE id = ?", [](Row&) -> Result<int> { return 1; }, meeting_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    core::log::info(kTarget, "Attempted to save summary for a non-existent meeting_id: {}", meeting_id);
    return false;
  }

  std::string text;
  try {
    text = result.dump();  // strict: invalid UTF-8 is refused, not replaced
  } catch (const core::Json::exception&) {
    core::log::error(kTarget, "Can't convert the json to string for saving to Database");
    if (auto rolled_back = tx->rollback(); !rolled_back) return std::unexpected(rolled_back.error());
    return false;
  }

  // Taken once so that both rows carry the same timestamp.
  const std::string now = core::time::rfc3339_utc_now();
  // Replaces only the text and its time; status and backup columns are not touched.
  if (auto r = (*conn)->execute("UPDATE summary_processes SET result = ?, updated_at = ? WHERE meeting_id = ?", text,
                                now, meeting_id);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = (*conn)->execute("UPDATE meetings SET updated_at = ? WHERE id = ?", now, meeting_id); !r) {
    return std::unexpected(r.error());
  }
  // The success message and the true answer come only after the commit has gone through.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  core::log::info(kTarget, "Successfully updated summary and timestamp for meeting_id: {}", meeting_id);
  return true;
}

Result<std::optional<SummaryProcess>> SummaryProcessesRepository::get_summary_data(Pool& pool,
                                                                                   std::string_view meeting_id) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->fetch_optional<SummaryProcess>("SELECT * FROM summary_processes WHERE meeting_id = ?", read_process,
                                                 meeting_id);
}

Result<std::optional<SummaryProcess>> SummaryProcessesRepository::get_summary_data_with_chunks(
    Pool& pool, std::string_view meeting_id) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  // The inner join makes this answer none when the meeting has no transcript_chunks row, even if
  // the process exists. Selecting p.* keeps the chunk columns out, so read_process finds its names
  // without a clash; several chunk rows would merely repeat the same process.
  return (*conn)->fetch_optional<SummaryProcess>(
      "SELECT p.* FROM summary_processes p JOIN transcript_chunks t ON p.meeting_id = t.meeting_id "
      "WHERE p.meeting_id = ?",
      read_process, meeting_id);
}

}  // namespace database::repositories
