/*
 * Stores a meeting's transcript text and chunking parameters with one upsert, stamped with the
 * current UTC time, and passes a database error back to the caller.
 */
#include "database/repositories/transcript_chunks_repository.h"

#include "core/log.h"
#include "core/time.h"

namespace database::repositories {
namespace {
constexpr std::string_view kTarget = "app_lib::database::repositories::transcript_chunks";
}  // namespace

Result<void> TranscriptChunksRepository::save_transcript_data(Pool& pool, std::string_view meeting_id,
                                                              std::string_view transcript_text, std::string_view model,
                                                              std::string_view model_name, std::int32_t chunk_size,
                                                              std::int32_t overlap) {
  core::log::info(kTarget, "Saving transcript data to transcript_chunks for meeting_id: {}", meeting_id);
  const std::string now = core::time::rfc3339_utc_now();
  // `excluded` holds the values of the insert that met an existing row: saving chunk size 500 over
  // 1000 leaves one row with 500. As a single statement it changes the whole row or nothing. The
  // bound values must follow the order of the column list.
  auto done = pool.execute(
      "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, chunk_size, overlap, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(meeting_id) DO UPDATE SET transcript_text = excluded.transcript_text, model = excluded.model, "
      "model_name = excluded.model_name, chunk_size = excluded.chunk_size, overlap = excluded.overlap, "
      "created_at = excluded.created_at",
      meeting_id, transcript_text, model, model_name, static_cast<std::int64_t>(chunk_size),
      static_cast<std::int64_t>(overlap), now);
  // Success carries no value, so callers cannot tell an insert from a replacement.
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace database::repositories
