/*
 * Reads and changes meetings, their transcript segments and the small values kept beside them.
 * Rows become records through the read_* functions, and the first error met is passed back to the
 * caller. Work that spans several statements and must hold together runs in a Transaction on one
 * connection, which takes effect only at its commit. The setters clean their value first, store
 * NULL when nothing is left of it, and write through update_with_time. Name lists are kept as JSON
 * text, written by encode_names and read back by parse_participants, for participants and
 * confirmed speakers alike.
 */
#include "database/repositories/meetings_repository.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"

namespace database::repositories {
namespace {

constexpr const char* kTarget = "app_lib::database::repositories::meeting";

Error blank_meeting_id() { return Error::protocol("meeting_id cannot be empty"); }

// Compact JSON of a list of names; NULL for an empty list.
Result<std::optional<std::string>> encode_names(const std::vector<std::string>& names, std::string_view what) {
  // parse_participants reads the NULL back as an empty list, so nothing is lost by not storing
  // "[]".
  if (names.empty()) return std::optional<std::string>{};
  try {
    // dump throws on text that isn't valid UTF-8. The catch turns this into an error value, as
    // callers here check results and don't expect exceptions.
    return std::optional<std::string>(core::Json(names).dump());
  } catch (const std::exception& e) {
    return std::unexpected(Error::protocol("failed to encode " + std::string(what) + ": " + e.what()));
  }
}

// The columns every meeting row starts with, in the order their failures are answered.
template <class Meeting>
Result<void> read_head(const Row& row, Meeting& m) {
  // Works for each record type with id, title and created_at members. The record is touched only
  // after the three reads have succeeded.
  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  auto title = row.text("title");
  if (!title) return std::unexpected(title.error());
  auto created = read_date_time(row, "created_at");
  if (!created) return std::unexpected(created.error());
  m.id = std::move(*id);
  m.title = std::move(*title);
  m.created_at = *created;
  return {};
}

Result<MeetingModel> read_meeting(const Row& row) {
  MeetingModel m;
  if (auto head = read_head(row, m); !head) return std::unexpected(head.error());
  auto updated = read_date_time(row, "updated_at");
  if (!updated) return std::unexpected(updated.error());
  auto folder = row.opt_text("folder_path");
  if (!folder) return std::unexpected(folder.error());
  m.updated_at = *updated;
  m.folder_path = std::move(*folder);
  // The check lets this reader serve queries that don't select the column. A missing column and a
  // stored NULL both leave the field empty.
  if (row.has_column("participants")) {
    auto participants = row.opt_text("participants");
    if (!participants) return std::unexpected(participants.error());
    m.participants = std::move(*participants);
  }
  if (row.has_column("duration_seconds")) {
    auto duration = row.opt_real("duration_seconds");
    if (!duration) return std::unexpected(duration.error());
    m.duration_seconds = *duration;
  }
  return m;
}

// The names read here are the column aliases of the query in get_meetings_with_stats, so the two
// must be changed together.
Result<MeetingWithStats> read_meeting_with_stats(const Row& row) {
  MeetingWithStats m;
  if (auto head = read_head(row, m); !head) return std::unexpected(head.error());
  auto duration = row.opt_real("duration_seconds");
  if (!duration) return std::unexpected(duration.error());
  auto speakers = row.int64("speaker_count");
  if (!speakers) return std::unexpected(speakers.error());
  auto summary = row.boolean("has_summary");
  if (!summary) return std::unexpected(summary.error());
  auto key = row.opt_text("calendar_event_key");
  if (!key) return std::unexpected(key.error());
  auto link = row.opt_text("meeting_link");
  if (!link) return std::unexpected(link.error());
  m.duration_seconds = *duration;
  m.speaker_count = *speakers;
  m.has_summary = *summary;
  m.calendar_event_key = std::move(*key);
  m.meeting_link = std::move(*link);
  return m;
}

// Reads the first column of at most one row. The sql must take the meeting id as its single
// parameter.
Result<std::optional<std::string>> read_single_text(Pool& pool, std::string_view sql, std::string_view meeting_id) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto value = (*connection)
                   ->fetch_optional<std::optional<std::string>>(
                       sql, [](Row& row) { return Result<std::optional<std::string>>(row.text_at(0)); }, meeting_id);
  if (!value) return std::unexpected(value.error());
  // Two levels of optional are folded into one: the outer is empty when no row matched, the inner
  // when the column is NULL. Callers get nullopt for both and can't tell an unknown meeting from
  // an unset value.
  return value->value_or(std::nullopt);
}

// The sql must have three placeholders in this order: value, time, meeting id. An absent value
// clears the column. The number of changed rows isn't reported, so an id that matches no meeting
// also ends in success.
Result<void> update_with_time(Pool& pool, std::string_view sql, const std::optional<std::string>& value,
                              std::string_view meeting_id) {
  auto changed = pool.execute(sql, value, now_rfc3339(), meeting_id);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

bool is_blank(std::string_view text) { return core::text::trim(text).empty(); }

// Finds columns by name, so it fits the SELECT * queries below and ignores columns that Transcript
// has no field for.
Result<Transcript> read_transcript(const Row& row) {
  Transcript t;
  auto read_text = [&](std::string_view name, std::string& out) -> Result<void> {
    auto v = row.text(name);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto read_opt_text = [&](std::string_view name, std::optional<std::string>& out) -> Result<void> {
    auto v = row.opt_text(name);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto read_opt_real = [&](std::string_view name, std::optional<double>& out) -> Result<void> {
    auto v = row.opt_real(name);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  // The list is built in full, left to right, before the loop starts, so every column is read even
  // after a failure. The loop then returns the first error in list order, and the partly filled
  // record is dropped.
  for (auto done :
       {read_text("id", t.id), read_text("meeting_id", t.meeting_id), read_text("transcript", t.transcript),
        read_text("timestamp", t.timestamp), read_opt_text("summary", t.summary),
        read_opt_text("action_items", t.action_items), read_opt_text("key_points", t.key_points),
        read_opt_real("audio_start_time", t.audio_start_time), read_opt_real("audio_end_time", t.audio_end_time),
        read_opt_real("duration", t.duration), read_opt_text("speaker", t.speaker)}) {
    if (!done) return std::unexpected(done.error());
  }
  return t;
}

// Lenient by design of its checks: absent text, broken JSON or JSON that isn't an array gives an
// empty list, never an error. For example, ["Ann", " ", "Bo "] gives Ann and Bo, while ["Ann", 3]
// gives nothing.
std::vector<std::string> parse_participants(const std::optional<std::string>& text) {
  std::vector<std::string> names;
  if (!text) return names;
  // With the last argument false, a parse failure doesn't throw but yields a discarded value,
  // which the array check below turns away.
  const core::Json parsed = core::Json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return names;
  for (const auto& element : parsed) {
    // One element of another type voids the whole list, including names already collected.
    if (!element.is_string()) return {};
    const std::string_view name = core::text::trim(element.get_ref<const std::string&>());
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// Returns a view into the caller's text, so that text must outlive the result. Case is ignored
// when the scheme is checked, but the returned link keeps its own spelling.
std::optional<std::string_view> clean_meeting_link(std::string_view link) {
  const std::string_view trimmed = core::text::trim(link);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = core::text::ascii_lower(trimmed);
  std::string_view rest;
  if (lower.starts_with("https://")) {
    rest = std::string_view(lower).substr(8);
  } else if (lower.starts_with("http://")) {
    rest = std::string_view(lower).substr(7);
  } else {
    return std::nullopt;
  }
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  return trimmed;
}

Result<std::vector<MeetingWithStats>> MeetingsRepository::get_meetings_with_stats(Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  // A duration stored with the meeting wins over the figures row: NULL with a last_end of 61.5
  // gives 61.5, and NULL in both stays NULL. The LEFT JOIN keeps meetings that have no figures
  // row, and they count 0 speakers. A summary counts only if it is completed and has a result. The
  // newest meeting comes first.
  return (*connection)
      ->fetch_all<MeetingWithStats>(
          // Each meeting's figures are kept in one small row beside it; the summary is found by its key.
          R"sql(SELECT
    m.id,
    m.title,
    m.created_at,
    COALESCE(m.duration_seconds, f.last_end) AS duration_seconds,
    COALESCE(f.speakers, 0) AS speaker_count,
    EXISTS(SELECT 1 FROM summary_processes sp
        WHERE sp.meeting_id = m.id AND sp.status = 'completed' AND sp.result IS NOT NULL) AS has_summary,
    m.calendar_event_key,
    m.meeting_link
FROM meetings m
LEFT JOIN meeting_figures f ON f.meeting_id = m.id
ORDER BY m.created_at DESC)sql",
          read_meeting_with_stats);
}

// A blank id is an error, while an id that matches no meeting gives an empty optional.
Result<std::optional<MeetingModel>> MeetingsRepository::get_meeting_metadata(Pool& pool, std::string_view meeting_id) {
  if (is_blank(meeting_id)) return std::unexpected(blank_meeting_id());
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return (*connection)
      ->fetch_optional<MeetingModel>(
          "SELECT id, title, created_at, updated_at, folder_path, participants, duration_seconds FROM meetings WHERE "
          "id = ?",
          read_meeting, meeting_id);
}

Result<std::optional<std::string>> MeetingsRepository::get_stored_folder_path(Pool& pool, std::string_view meeting_id) {
  return read_single_text(pool, "SELECT folder_path FROM meetings WHERE id = ?", meeting_id);
}

Result<std::vector<std::string>> MeetingsRepository::get_folder_paths(Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  // The WHERE clause already drops NULL and empty paths, so the fallback to an empty string only
  // satisfies the return type. A path shared by two meetings appears twice.
  return (*connection)
      ->fetch_all<std::string>("SELECT folder_path FROM meetings WHERE folder_path IS NOT NULL AND folder_path != ''",
                               [](Row& row) -> Result<std::string> { return row.text_at(0).value_or(std::string()); });
}

// Hands out the stored JSON text as it is; parse_participants turns it into names.
Result<std::optional<std::string>> MeetingsRepository::get_meeting_participants(Pool& pool,
                                                                                std::string_view meeting_id) {
  return read_single_text(pool, "SELECT participants FROM meetings WHERE id = ?", meeting_id);
}

Result<std::optional<std::string>> MeetingsRepository::get_confirmed_speakers(Pool& pool, std::string_view meeting_id) {
  return read_single_text(pool, "SELECT confirmed_speakers FROM meetings WHERE id = ?", meeting_id);
}

Result<bool> MeetingsRepository::update_meeting_title(Pool& pool, std::string_view meeting_id, std::string_view title) {
  if (is_blank(meeting_id)) return std::unexpected(blank_meeting_id());
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto tx = Transaction::begin(**connection);
  if (!tx) return std::unexpected(tx.error());
  auto changed = (*connection)
                     ->execute("UPDATE meetings SET title = ?, updated_at = ? WHERE id = ?", title,
                               now_space_separated(), meeting_id);
  if (!changed) return std::unexpected(changed.error());
  // No meeting has this id. The transaction is closed without a change, and the caller gets false
  // instead of an error.
  if (*changed == 0) {
    if (auto done = tx->rollback(); !done) return std::unexpected(done.error());
    return false;
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return true;
}

// Order and duplicates are kept: " Ann ", "" and "Ann" are stored as ["Ann","Ann"]. If no name is
// left after trimming, the column is set to NULL.
Result<void> MeetingsRepository::set_participants(Pool& pool, std::string_view meeting_id,
                                                  const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    if (auto trimmed = core::text::trim(name); !trimmed.empty()) kept.emplace_back(trimmed);
  }
  auto value = encode_names(kept, "participants");
  if (!value) return std::unexpected(value.error());
  return update_with_time(pool, "UPDATE meetings SET participants = ?, updated_at = ? WHERE id = ?", *value,
                          meeting_id);
}

Result<void> MeetingsRepository::set_calendar_event_key(Pool& pool, std::string_view meeting_id,
                                                        const std::optional<std::string>& key) {
  std::optional<std::string> value;
  // An absent key and a blank one both clear the column.
  if (key && !is_blank(*key)) value = std::string(core::text::trim(*key));
  return update_with_time(pool, "UPDATE meetings SET calendar_event_key = ?, updated_at = ? WHERE id = ?", value,
                          meeting_id);
}

Result<void> MeetingsRepository::set_meeting_link(Pool& pool, std::string_view meeting_id,
                                                  const std::optional<std::string>& link) {
  std::optional<std::string> value;
  if (link) {
    // A link that clean_meeting_link refuses is treated like no link and clears the stored one.
    // The copy is needed because the result is only a view into *link.
    if (auto cleaned = clean_meeting_link(*link)) value = std::string(*cleaned);
  }
  return update_with_time(pool, "UPDATE meetings SET meeting_link = ?, updated_at = ? WHERE id = ?", value, meeting_id);
}

// Moves all segments of one speaker to a new label and brings the meeting's confirmed speakers in
// line, both in one transaction so that neither can change without the other. Returns the number
// of relabelled segments.
Result<std::uint64_t> MeetingsRepository::rename_speaker(Pool& pool, std::string_view meeting_id,
                                                         std::string_view old_label, std::string_view new_label) {
  const std::string label(core::text::trim(new_label));
  // Only the new label is trimmed; old_label is used exactly as given, as it has to equal the
  // stored text. A blank or unchanged label returns 0 before the database is touched.
  if (label.empty() || label == old_label) return 0;

  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto& conn = **connection;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  // If other segments already carry the new label, the two speakers merge and can't be told apart
  // afterwards.
  auto relabelled = conn.execute("UPDATE transcripts SET speaker = ? WHERE meeting_id = ? AND speaker = ?", label,
                                 meeting_id, old_label);
  if (!relabelled) return std::unexpected(relabelled.error());

  auto stored = conn.fetch_optional<std::optional<std::string>>(
      "SELECT confirmed_speakers FROM meetings WHERE id = ?",
      [](Row& row) { return Result<std::optional<std::string>>(row.text_at(0)); }, meeting_id);
  if (!stored) return std::unexpected(stored.error());
  // No meeting row, NULL and unreadable JSON all count as an empty list here.
  std::vector<std::string> confirmed = parse_participants(stored->value_or(std::nullopt));
  // Both labels are removed first so that the new one ends up in the list once, at its end. With
  // ["Ann","Speaker 2","Bo"], renaming "Speaker 2" to "Ann" gives ["Bo","Ann"].
  std::erase_if(confirmed, [&](const std::string& s) { return s == old_label || s == label; });
  // "You" and "Remote" aren't added as confirmed names, so renaming to one of them only shortens
  // the list. If that empties it, encode_names makes the column NULL.
  if (label != "You" && label != "Remote") confirmed.push_back(label);
  auto value = encode_names(confirmed, "confirmed speakers");
  if (!value) return std::unexpected(value.error());
  auto saved = conn.execute("UPDATE meetings SET confirmed_speakers = ? WHERE id = ?", *value, meeting_id);
  if (!saved) return std::unexpected(saved.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  core::log::info(kTarget, "Renamed speaker in meeting {}: {} rows", meeting_id, *relabelled);
  return *relabelled;
}

namespace {

// Removes a meeting and its dependent rows as one unit: a failing statement returns before the
// commit. False means that there was no such meeting.
Result<bool> delete_meeting_with_transaction(Pool& pool, std::string_view meeting_id) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto& conn = **connection;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto exists = conn.fetch_optional<std::int64_t>(
      "SELECT 1 FROM meetings WHERE id = ?", [](Row& row) { return Result<std::int64_t>(row.int64_at(0)); },
      meeting_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    core::log::error(kTarget, "Meeting {} not found for deletion", meeting_id);
    return false;
  }
  // Overwritten by each statement, so after the loop it holds the count of the last one alone. The
  // delete from meetings must therefore stay last: 40 segments and one meeting leave 1 here, and
  // the result is true.
  std::uint64_t removed = 0;
  for (const char* sql :
       {"DELETE FROM transcript_chunks WHERE meeting_id = ?", "DELETE FROM summary_processes WHERE meeting_id = ?",
        "DELETE FROM transcripts WHERE meeting_id = ?", "DELETE FROM action_items WHERE meeting_id = ?",
        "DELETE FROM meetings WHERE id = ?"}) {
    auto changed = conn.execute(sql, meeting_id);
    if (!changed) return std::unexpected(changed.error());
    removed = *changed;
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return removed > 0;
}

}  // namespace

// Adds the id check and the logging around the transaction. A missing meeting falls through both
// branches, as the helper has already logged it.
Result<bool> MeetingsRepository::delete_meeting(Pool& pool, std::string_view meeting_id) {
  if (is_blank(meeting_id)) return std::unexpected(blank_meeting_id());
  auto deleted = delete_meeting_with_transaction(pool, meeting_id);
  if (!deleted) {
    core::log::error(kTarget, "Failed to delete meeting {}: {}", meeting_id, deleted.error().text());
  } else if (*deleted) {
    core::log::info(kTarget, "Successfully deleted meeting {} and all associated data", meeting_id);
  }
  return deleted;
}

Result<MeetingDetails> MeetingsRepository::get_meeting(Pool& pool, std::string_view meeting_id) {
  if (is_blank(meeting_id)) return std::unexpected(blank_meeting_id());
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto& conn = **connection;
  // The read transaction makes both queries see the same state, so the segments belong to the
  // meeting row as it was read even if another connection writes in between.
  auto tx = Transaction::begin(conn, Transaction::Mode::read);
  if (!tx) return std::unexpected(tx.error());
  auto meeting = conn.fetch_optional<MeetingModel>(
      "SELECT id, title, created_at, updated_at, folder_path, participants, duration_seconds FROM meetings WHERE id = "
      "?",
      read_meeting, meeting_id);
  if (!meeting) return std::unexpected(meeting.error());
  // Unlike get_meeting_metadata, this call answers an unknown id with an error.
  if (!*meeting) {
    if (auto done = tx->rollback(); !done) return std::unexpected(done.error());
    return std::unexpected(Error::row_not_found());
  }
  // Uses the same kSegmentOrder as the paginated read, so both list the segments in one order.
  auto segments = conn.fetch_all<Transcript>(
      "SELECT * FROM transcripts WHERE meeting_id = ? " + std::string(kSegmentOrder), read_transcript, meeting_id);
  if (!segments) return std::unexpected(segments.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());

  MeetingDetails details;
  details.id = std::move((*meeting)->id);
  details.title = std::move((*meeting)->title);
  details.created_at = (*meeting)->created_at.rfc3339();
  details.updated_at = (*meeting)->updated_at.rfc3339();
  details.duration_seconds = (*meeting)->duration_seconds;
  details.participants = parse_participants((*meeting)->participants);
  for (auto& t : *segments) {
    // The values are matched to MeetingTranscript by position. Start, end and duration share one
    // type, so a swapped pair would still compile. The final nullopt is word_timings.
    details.transcripts.push_back({std::move(t.id), std::move(t.transcript), std::move(t.timestamp), t.audio_start_time,
                                   t.audio_end_time, t.duration, std::move(t.speaker), std::nullopt});
  }
  return details;
}

Result<TranscriptPage> MeetingsRepository::get_meeting_transcripts_paginated(Pool& pool, std::string_view meeting_id,
                                                                             std::int64_t limit, std::int64_t offset) {
  if (is_blank(meeting_id)) return std::unexpected(blank_meeting_id());
  TranscriptPage page;
  {
    // The inner block gives this connection back before the next acquire. Without it the call
    // would hold two at once and could wait on itself when the pool has no other free.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto total = (*connection)
                     ->fetch_one<std::int64_t>(
                         "SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?",
                         [](Row& row) { return Result<std::int64_t>(row.int64_at(0)); }, meeting_id);
    if (!total) return std::unexpected(total.error());
    // Counts all segments of the meeting, whatever limit and offset are, so a caller can work out
    // how many pages there are.
    page.total = *total;
  }
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  // A limit of 50 with an offset of 100 gives segments 101 to 150. An offset past the end gives an
  // empty list beside the true total. The fixed order is what keeps pages from overlapping.
  auto rows = (*connection)
                  ->fetch_all<Transcript>("SELECT * FROM transcripts WHERE meeting_id = ? " +
                                              std::string(kSegmentOrder) + " LIMIT ? OFFSET ?",
                                          read_transcript, meeting_id, limit, offset);
  if (!rows) return std::unexpected(rows.error());
  page.transcripts = std::move(*rows);
  return page;
}

}  // namespace database::repositories
