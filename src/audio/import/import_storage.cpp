/*
 * Stores the results of an import: the database rows of the new meeting and the metadata file in
 * its folder. The meeting row and its transcript rows share one transaction, so either all of them
 * appear or none do. The metadata needs the id that this transaction returns, so it is written
 * afterwards, under a temporary name that is then renamed.
 */
#include "audio/import/import_storage.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "audio/import/validation.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time.h"
#include "database/pool.h"

namespace audio::import {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::audio::import::storage";

}  // namespace

std::string imported_audio_name(const fs::path& source) {
  const std::string ext = file_extension(source);
  return ext.empty() ? std::string("audio.mp4") : "audio." + ext;
}

std::expected<std::string, std::string> create_meeting_with_transcripts(
    database::Pool& pool, std::string_view title, std::string_view folder_path, double duration_seconds,
    const std::vector<database::repositories::FolderSegment>& segments) {
  const std::string meeting_id = core::ids::prefixed("meeting-");
  // One timestamp serves both columns, so a new meeting has equal creation and update times.
  const std::string now = core::time::rfc3339_utc_now();
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(fmt::format("DB error: {}", connection.error().text()));
  // The connection is declared before the transaction, so an unfinished transaction is destroyed
  // first, while its connection is still held.
  auto& conn = **connection;
  // Dropped without a commit on every early return, so no row of this meeting stays.
  auto tx = database::Transaction::begin(conn);
  if (!tx) return std::unexpected(fmt::format("Failed to start transaction: {}", tx.error().text()));
  // Zero, negative, infinite and NaN lengths all become an empty optional.
  const std::optional<double> length =
      std::isfinite(duration_seconds) && duration_seconds > 0 ? std::optional(duration_seconds) : std::nullopt;
  auto created = conn.execute(
      "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, duration_seconds)\n         VALUES (?, "
      "?, ?, ?, ?, ?)",
      meeting_id, title, now, now, folder_path, length);
  if (!created) return std::unexpected(fmt::format("Failed to create meeting: {}", created.error().text()));
  // The meeting row goes in first because each of these rows refers to its id. An empty list is
  // fine and leaves a meeting without transcripts.
  for (const auto& s : segments) {
    auto inserted = conn.execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, "
        "duration)\n             VALUES (?, ?, ?, ?, ?, ?, ?)",
        s.id, meeting_id, s.text, s.timestamp, s.audio_start_time, s.audio_end_time, s.duration);
    if (!inserted) return std::unexpected(fmt::format("Failed to insert transcript: {}", inserted.error().text()));
  }
  if (auto done = tx->commit(); !done)
    return std::unexpected(fmt::format("Failed to commit transaction: {}", done.error().text()));
  core::log::info(kTarget, "Created meeting '{}' with {} transcripts", meeting_id, segments.size());
  return meeting_id;
}

std::expected<void, std::string> write_import_metadata(const fs::path& folder, std::string_view meeting_id,
                                                       std::string_view meeting_name, std::string_view audio_file,
                                                       double duration_seconds, std::string_view source) {
  const std::string now = core::time::rfc3339_utc_now();
  const core::Json metadata{
      {"audio_file", audio_file},
      {"completed_at", now},
      {"created_at", now},
      {"duration_seconds", std::isfinite(duration_seconds) ? core::Json(duration_seconds) : core::Json(nullptr)},
      {"meeting_id", meeting_id},
      {"meeting_name", meeting_name},
      {"source", source},
      {"status", "completed"},
      {"transcript_file", "transcripts.json"},
      {"version", "1.0"}};
  // With the replace handler, bytes that are not valid UTF-8 turn into replacement characters; the
  // default handler would throw.
  const std::string text = metadata.dump(2, ' ', false, core::Json::error_handler_t::replace);
  const fs::path temporary = folder / ".metadata.json.tmp";
  const fs::path target = folder / "metadata.json";
  {
    // The inner scope closes the stream before the rename. The flush comes before the last check
    // so that a failure to write buffered text is noticed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(fmt::format("Failed to write {}: cannot create the file", temporary.string()));
    out << text;
    out.flush();
    if (!out) return std::unexpected(fmt::format("Failed to write {}", temporary.string()));
  }
  std::error_code ec;
  // Both names are in the same folder, so the rename swaps the file in whole: a reader finds the
  // old content or the new, not half of it.
  fs::rename(temporary, target, ec);
  if (ec) return std::unexpected(fmt::format("Failed to rename {}: {}", temporary.string(), ec.message()));
  core::log::info(kTarget, "Wrote metadata.json to {}", target.string());
  return {};
}

}  // namespace audio::import
