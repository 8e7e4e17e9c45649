/*
 * Stores the action items of meetings, reads them back and turns them into JSON. Reads map rows
 * through read_item, so a query that uses it must return the column names it asks for; new rows
 * are built by new_item and written by insert. Each call borrows its own connection from the pool,
 * keeps no state afterwards and hands database errors to the caller as std::unexpected. The parts
 * share one convention: created_at and updated_at are equal until an item is updated, and
 * replace_ai_items depends on it.
 */
#include "database/repositories/action_items_repository.h"

#include <algorithm>

#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "app_lib::database::repositories::action_items";

// The nine placeholders are filled by position, so this column list and the arguments in insert
// must change together, in the same order.
constexpr std::string_view kInsert =
    "INSERT INTO action_items (id, meeting_id, text, owner, due_date, status, source, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Builds an item from columns looked up by name, so the order in a SELECT doesn't matter but a
// missing or renamed column does. The first column that fails ends the read with its error, and no
// half-filled item gets out.
Result<ActionItem> read_item(Row& row) {
  ActionItem item;
  // Pairs each column with the address of the field it fills; a new required text field needs one
  // more pair here, plus its column in both SELECTs and in kInsert.
  for (auto [column, into] :
       {std::pair{"id", &item.id}, std::pair{"meeting_id", &item.meeting_id}, std::pair{"text", &item.text},
        std::pair{"status", &item.status}, std::pair{"source", &item.source}, std::pair{"created_at", &item.created_at},
        std::pair{"updated_at", &item.updated_at}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(value.error());
    *into = std::move(*value);
  }
  // These two go through opt_text because their fields are optional: an item may have no owner or
  // due date.
  for (auto [column, into] : {std::pair{"owner", &item.owner}, std::pair{"due_date", &item.due_date}}) {
    auto value = row.opt_text(column);
    if (!value) return std::unexpected(value.error());
    *into = std::move(*value);
  }
  return item;
}

Result<ActionItemWithMeeting> read_item_with_meeting(Row& row) {
  auto item = read_item(row);
  if (!item) return std::unexpected(item.error());
  // meeting_title is the alias list_all gives to m.title, so this reader fits only queries that
  // select it.
  auto title = row.text("meeting_title");
  if (!title) return std::unexpected(title.error());
  return ActionItemWithMeeting{std::move(*item), std::move(*title)};
}

ActionItem new_item(std::string_view meeting_id, std::string_view text, const std::optional<std::string>& owner,
                    const std::optional<std::string>& due_date, std::string_view source) {
  // The clock is read once and used for both timestamps. Two readings could differ, and
  // replace_ai_items would then take a fresh extracted item for one the user had edited and keep
  // it.
  const std::string now = core::time::rfc3339_utc_now();
  return ActionItem{core::ids::prefixed("action-"),
                    std::string(meeting_id),
                    std::string(text),
                    owner,
                    due_date,
                    std::string(kActionItemOpen),
                    std::string(source),
                    now,
                    now};
}

Result<std::uint64_t> insert(Connection& conn, const ActionItem& item) {
  return conn.execute(kInsert, item.id, item.meeting_id, item.text, item.owner, item.due_date, item.status, item.source,
                      item.created_at, item.updated_at);
}

}  // namespace

core::OrderedJson to_json(const ActionItem& item) {
  core::OrderedJson json = core::OrderedJson::object();
  json["id"] = item.id;
  json["meetingId"] = item.meeting_id;
  json["text"] = item.text;
  json["owner"] = core::text_or_null(item.owner);
  json["dueDate"] = core::text_or_null(item.due_date);
  json["status"] = item.status;
  json["source"] = item.source;
  json["createdAt"] = item.created_at;
  json["updatedAt"] = item.updated_at;
  return json;
}

core::OrderedJson to_json(const ActionItemWithMeeting& item) {
  core::OrderedJson json = to_json(item.item);
  json["meetingTitle"] = item.meeting_title;
  return json;
}

core::OrderedJson to_json(const std::vector<ActionItem>& items) {
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

// An empty vector gives an empty JSON array, not null.
core::OrderedJson to_json(const std::vector<ActionItemWithMeeting>& items) {
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

Result<std::vector<ActionItem>> ActionItemsRepository::list_for_meeting(Pool& pool, std::string_view meeting_id) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->fetch_all<ActionItem>(
      "SELECT id, meeting_id, text, owner, due_date, status, source, created_at, updated_at FROM action_items\n"
      "WHERE meeting_id = ? ORDER BY created_at ASC, id ASC",
      read_item, meeting_id);
}

Result<std::vector<ActionItemWithMeeting>> ActionItemsRepository::list_all(Pool& pool, bool include_done) {
  // Without include_done only the status 'open' passes, so an item with any other status is left
  // out, not just a done one. The trailing space keeps the clause apart from the ORDER BY appended
  // after it.
  const std::string filter = include_done ? "" : "WHERE a.status = 'open' ";
  // Columns carry the a. or m. prefix because both tables have an id and a created_at. Only fixed
  // text is joined into the statement, never a caller's value.
  const std::string sql =
      "SELECT a.id, a.meeting_id, a.text, a.owner, a.due_date, a.status, a.source, a.created_at, a.updated_at, "
      "m.title AS meeting_title FROM action_items a JOIN meetings m ON m.id = a.meeting_id " +
      filter + "ORDER BY m.created_at DESC, a.created_at ASC, a.id ASC";
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->fetch_all<ActionItemWithMeeting>(sql, read_item_with_meeting);
}

Result<ActionItem> ActionItemsRepository::create(Pool& pool, std::string_view meeting_id, std::string_view text,
                                                 const std::optional<std::string>& owner,
                                                 const std::optional<std::string>& due_date, std::string_view source) {
  // The item is complete before a connection is requested, so its timestamps tell when create was
  // called, not when a wait for the pool ended. The same object is returned after the insert,
  // without reading the row back.
  ActionItem item = new_item(meeting_id, text, owner, due_date, source);
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  if (auto inserted = insert(**conn, item); !inserted) return std::unexpected(inserted.error());
  return item;
}

Result<bool> ActionItemsRepository::update(Pool& pool, std::string_view id, std::string_view text,
                                           const std::optional<std::string>& owner,
                                           const std::optional<std::string>& due_date, std::string_view status) {
  // Writes all four editable columns, so a caller changing one must pass the others' present
  // values too. The new updated_at is also what marks an extracted item as the user's own and
  // keeps it through the next extraction.
  auto changed = pool.execute(
      "UPDATE action_items SET text = ?, owner = ?, due_date = ?, status = ?, updated_at = ?\nWHERE id = ?", text,
      owner, due_date, status, core::time::rfc3339_utc_now(), id);
  if (!changed) return std::unexpected(changed.error());
  // SQLite counts the rows matched by WHERE, even when the new values equal the old ones; false
  // therefore means that no item has this id.
  return *changed > 0;
}

Result<bool> ActionItemsRepository::delete_item(Pool& pool, std::string_view id) {
  auto deleted = pool.execute("DELETE FROM action_items WHERE id = ?", id);
  if (!deleted) return std::unexpected(deleted.error());
  return *deleted > 0;
}

Result<std::vector<ActionItem>> ActionItemsRepository::replace_ai_items(Pool& pool, std::string_view meeting_id,
                                                                        const std::vector<ExtractedActionItem>& items) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  // Each early return below leaves the transaction uncommitted, so the deleted items come back and
  // a failed replacement leaves the list as it was.
  auto tx = Transaction::begin(**conn);
  if (!tx) return std::unexpected(tx.error());
  // An extracted item the user has edited or marked done is theirs now: it stays.
  if (auto removed = (*conn)->execute(
          "DELETE FROM action_items WHERE meeting_id = ? AND source = 'ai' AND updated_at = created_at", meeting_id);
      !removed) {
    return std::unexpected(removed.error());
  }
  // Read after the delete, so it holds just the manual and the edited items. Read before, it would
  // also hold the texts just removed, and an extraction that finds the same task again would drop
  // it from the list.
  auto kept = (*conn)->fetch_all<std::string>(
      "SELECT text FROM action_items WHERE meeting_id = ?", [](Row& row) { return row.text("text"); }, meeting_id);
  if (!kept) return std::unexpected(kept.error());
  std::vector<ActionItem> inserted;
  inserted.reserve(items.size());
  for (const auto& extracted : items) {
    // A task the meeting already lists comes in only once.
    if (std::find(kept->begin(), kept->end(), extracted.text) != kept->end()) continue;
    // Adding the text here also catches repeats within the extraction: with "Call Anna" kept and
    // "Send notes", "Call Anna", "Send notes" extracted, only one "Send notes" is inserted. The
    // comparison is exact, so a difference in case or spacing makes another task.
    kept->push_back(extracted.text);
    ActionItem item = new_item(meeting_id, extracted.text, extracted.owner, extracted.due_date, kSourceAi);
    if (auto r = insert(**conn, item); !r) return std::unexpected(r.error());
    inserted.push_back(std::move(item));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  core::log::info(kTarget, "Replaced AI action items for meeting {}: {} items", meeting_id, inserted.size());
  // Holds only the rows added by this call, which may be fewer than the extracted items; kept ones
  // are not included.
  return inserted;
}

}  // namespace database::repositories
