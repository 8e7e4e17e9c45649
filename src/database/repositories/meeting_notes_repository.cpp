/*
 * Keeps the notes a user has for a meeting, at most one meeting_notes row each, and turns such a
 * row into JSON for the interface. A save is a single upsert of the markdown text and the times,
 * and a read goes through read_notes, which builds the record from the row. Both calls take what
 * they need from the pool and pass a database error on unchanged.
 */
#include "database/repositories/meeting_notes_repository.h"

namespace database::repositories {
namespace {

// Columns are looked up by name, and the first one that can't be read decides the error.
Result<MeetingNotesModel> read_notes(const Row& row) {
  MeetingNotesModel notes;
  auto id = row.text("meeting_id");
  if (!id) return std::unexpected(id.error());
  auto markdown = row.opt_text("notes_markdown");
  if (!markdown) return std::unexpected(markdown.error());
  auto json = row.opt_text("notes_json");
  if (!json) return std::unexpected(json.error());
  auto created = row.text("created_at");
  if (!created) return std::unexpected(created.error());
  auto updated = row.text("updated_at");
  if (!updated) return std::unexpected(updated.error());
  notes.meeting_id = std::move(*id);
  notes.notes_markdown = std::move(*markdown);
  notes.notes_json = std::move(*json);
  notes.created_at = std::move(*created);
  notes.updated_at = std::move(*updated);
  return notes;
}

}  // namespace

core::OrderedJson to_json(const MeetingNotesModel& notes) {
  // An empty text stays "" and so differs from null, which stands for an absent one.
  const auto opt = [](const std::optional<std::string>& v) { return v ? core::OrderedJson(*v) : core::OrderedJson(); };
  core::OrderedJson json = core::OrderedJson::object();
  json["meeting_id"] = notes.meeting_id;
  json["notes_markdown"] = opt(notes.notes_markdown);
  json["notes_json"] = opt(notes.notes_json);
  json["created_at"] = notes.created_at;
  json["updated_at"] = notes.updated_at;
  return json;
}

Result<void> MeetingNotesRepository::save_notes(Pool& pool, std::string_view meeting_id,
                                                std::string_view notes_markdown) {
  // One clock reading serves both columns, so a new row starts with created_at equal to
  // updated_at.
  const std::string now = now_rfc3339();
  // The conflict clause relies on meeting_id being unique in the table.
  auto saved = pool.execute(
      "INSERT INTO meeting_notes (meeting_id, notes_markdown, created_at, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(meeting_id) DO UPDATE SET notes_markdown = excluded.notes_markdown, "
      "updated_at = excluded.updated_at",
      meeting_id, notes_markdown, now, now);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

Result<std::optional<MeetingNotesModel>> MeetingNotesRepository::get_notes(Pool& pool, std::string_view meeting_id) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  // A meeting without notes gives an empty optional, not an error.
  return (*connection)
      ->fetch_optional<MeetingNotesModel>(
          "SELECT meeting_id, notes_markdown, notes_json, created_at, updated_at FROM meeting_notes WHERE meeting_id = "
          "?",
          read_notes, meeting_id);
}

}  // namespace database::repositories
