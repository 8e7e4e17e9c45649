/*
 * The dictation entries and phrase replacements live in one JSON record under a single store key,
 * read and written as a whole. append, learn and change each hold WRITE from load to write, so
 * none of them can overwrite another's result, and write announces the change after saving. The
 * functions that take a Workspace alter only that copy in memory; change supplies the locking,
 * loading and saving around such an operation. Items that cannot be read are carried along and
 * written back.
 */
#include "dictation/history.h"

#include <algorithm>

#include "app/app_handle.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "dictation/stored_record.h"
#include "dictation/text.h"
#include "platform/kv_store/kv_store.h"

namespace dictation::history {
namespace {

using core::Json;
constexpr const char* kTarget = "app_lib::dictation::history";
// Edited text is limited in code points, the three limits below in bytes: 200 bytes hold 200 ASCII
// letters but only 100 letters of two bytes each.
constexpr std::size_t kMaxEditedCharacters = 50'000;
constexpr std::size_t kMaxRestoredBytes = 50'000;
constexpr std::size_t kMaxHeardBytes = 200;
constexpr std::size_t kMaxCorrectedBytes = 500;

using stored_record::json_type;
using stored_record::Need;

std::expected<Replacement, std::string> replacement_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json_type(value) + ", expected a replacement");
  Replacement replacement;
  stored_record::Reader fields(value);
  fields.text("id", replacement.id, Need::required);
  fields.text("heard", replacement.heard, Need::required);
  fields.text("corrected", replacement.corrected, Need::required);
  fields.flag("learned", replacement.learned, Need::required);
  if (auto ok = fields.result(); !ok) return std::unexpected(ok.error());
  return replacement;
}

Json to_json(const Replacement& r) {
  return Json{{"id", r.id}, {"heard", r.heard}, {"corrected", r.corrected}, {"learned", r.learned}};
}

// Reads the list under `key`; an item that cannot be read goes to `unreadable` with its reason in `skipped`.
template <class T, class Read>
std::expected<void, std::string> list(const Json& workspace, const char* key, Read read, std::vector<T>& out,
                                      std::vector<Json>& unreadable, std::vector<std::string>& skipped) {
  auto found = workspace.find(key);
  if (found == workspace.end()) return {};
  // A missing list counts as empty, but a value of another type fails the whole read. A bad item
  // inside the list is merely set aside, so one damaged entry does not hide the others.
  if (!found->is_array())
    return std::unexpected(std::string(key) + ": invalid type: " + json_type(*found) + ", expected a sequence");
  for (std::size_t i = 0; i < found->size(); ++i) {
    const Json& stored = (*found)[i];
    auto item = read(stored);
    if (item) {
      out.push_back(std::move(*item));
      continue;
    }
    std::string where = std::string(key) + "[" + std::to_string(i) + "]";
    if (stored.is_object()) {
      // The id helps to find the item in the file. dump() keeps the quotes, so a reason starts
      // like entries[3] (id "a1").
      if (auto id = stored.find("id"); id != stored.end() && id->is_string()) where += " (id " + id->dump() + ")";
    }
    skipped.push_back(where + ": " + item.error());
    unreadable.push_back(stored);
  }
  return {};
}

// Unreadable items go after the readable ones, so they survive a rewrite but may lose their
// original position.
Json json_list(const auto& items, const std::vector<Json>& unreadable) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  for (const Json& item : unreadable) out.push_back(item);
  return out;
}

bool same_phrase(const std::string& a, const std::string& b) {
  return core::unicode::lower(a) == core::unicode::lower(b);
}

std::expected<std::shared_ptr<platform::kv_store::Store>, std::string> open_store() {
  return platform::kv_store::open(kStoreFile);
}

// Steps after a successful operation: the whole record written at once, then announced.
std::expected<void, std::string> write(app::AppHandle& app, const Workspace& workspace) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  (*store)->set(kStoreKey, stored_json(workspace));
  // A failed save returns before the event is emitted, so a listener that reloads on the event
  // finds the new record already saved.
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected("Could not save dictation history: " + saved.error());
  app.emit(kChangedEvent, nullptr);
  return {};
}

void keep_newest(Workspace& workspace) {
  // The cut is made at the back, so callers must have the newest entries in front. Unreadable
  // entries do not count towards the limit.
  if (workspace.entries.size() > kMaxEntries) workspace.entries.resize(kMaxEntries);
}

}  // namespace

std::expected<Entry, std::string> entry_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json_type(value) + ", expected an entry");
  Entry entry;
  stored_record::Reader fields(value);
  fields.text("id", entry.id, Need::required);
  fields.text("createdAt", entry.created_at, Need::required);
  fields.text("rawText", entry.raw_text, Need::required);
  fields.text("text", entry.text, Need::required);
  fields.real("durationSeconds", entry.duration_seconds, Need::required);
  fields.unsigned_number("transcribeMs", entry.transcribe_ms, Need::required);
  fields.text("appName", entry.app_name, Need::required);
  fields.text("language", entry.language, Need::required);
  if (auto ok = fields.result(); !ok) return std::unexpected(ok.error());
  return entry;
}

Json to_json(const Entry& e) {
  return Json{{"id", e.id},
              {"createdAt", e.created_at},
              {"rawText", e.raw_text},
              {"text", e.text},
              {"durationSeconds", e.duration_seconds},
              {"transcribeMs", e.transcribe_ms},
              {"appName", e.app_name},
              {"language", e.language}};
}

std::expected<Workspace, std::string> workspace_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json_type(value) + ", expected a workspace");
  Workspace workspace;
  // Both lists share skipped for the log, but each has its own unreadable list so that its items
  // return to the right place.
  if (auto read =
          list(value, "entries", entry_from_json, workspace.entries, workspace.unreadable_entries, workspace.skipped);
      !read)
    return std::unexpected(read.error());
  if (auto read = list(value, "replacements", replacement_from_json, workspace.replacements,
                       workspace.unreadable_replacements, workspace.skipped);
      !read)
    return std::unexpected(read.error());
  return workspace;
}

// Leaves the unreadable items out. Anything written to the store must come from stored_json
// instead, or those items would be lost.
Json to_json(const Workspace& workspace) {
  return Json{{"entries", json_list(workspace.entries, {})}, {"replacements", json_list(workspace.replacements, {})}};
}

Json stored_json(const Workspace& workspace) {
  return Json{{"entries", json_list(workspace.entries, workspace.unreadable_entries)},
              {"replacements", json_list(workspace.replacements, workspace.unreadable_replacements)}};
}

std::expected<Workspace, std::string> load(app::AppHandle&) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto value = (*store)->get(kStoreKey);
  // Nothing stored yet is a normal first use and gives an empty workspace.
  if (!value) return Workspace{};
  auto workspace = workspace_from_json(*value);
  // An unreadable record is an error rather than an empty workspace. The callers that write stop
  // on it, so the stored data is not replaced by an empty history.
  if (!workspace) return std::unexpected("Could not read dictation history: " + workspace.error());
  for (const auto& reason : workspace->skipped)
    core::log::warn(kTarget, "Dictation history: skipped an unreadable item, kept in the file: {}", reason);
  return workspace;
}

std::expected<Json, std::string> change(app::AppHandle& app,
                                        const std::function<std::expected<Json, std::string>(Workspace&)>& operation) {
  std::lock_guard lock(WRITE);
  auto workspace = load(app);
  if (!workspace) return std::unexpected(workspace.error());
  auto result = operation(*workspace);
  // A failed operation may have changed the workspace halfway; returning before the write discards
  // that copy and leaves the store as it was.
  if (!result) return result;
  if (auto written = write(app, *workspace); !written) return std::unexpected(written.error());
  return result;
}

std::expected<void, std::string> append(app::AppHandle& app, Entry entry) {
  std::lock_guard lock(WRITE);
  auto workspace = load(app);
  if (!workspace) return std::unexpected(workspace.error());
  // The new entry goes in front without a sort, so that keep_newest drops entries from the other
  // end.
  workspace->entries.insert(workspace->entries.begin(), std::move(entry));
  keep_newest(*workspace);
  return write(app, *workspace);
}

std::expected<std::size_t, std::string> learn(app::AppHandle& app, const std::string& before,
                                              const std::string& after) {
  const auto pairs = text::learn(before, after);
  // The comparison of the texts needs no lock, and without any pairs the store is not opened at
  // all.
  if (pairs.empty()) return 0;
  std::lock_guard lock(WRITE);
  auto workspace = load(app);
  if (!workspace) return std::unexpected(workspace.error());
  std::size_t added = 0;
  for (const auto& [heard, corrected] : pairs) {
    if (workspace->replacements.size() >= kMaxReplacements) break;
    // Pairs added earlier in this loop are already in the list, so a phrase that occurs twice in
    // one call, even in different letter case, is added once.
    const bool known = std::any_of(workspace->replacements.begin(), workspace->replacements.end(),
                                   [&](const Replacement& r) { return same_phrase(r.heard, heard); });
    if (known) continue;
    workspace->replacements.push_back({core::ids::uuid_v4(), heard, corrected, true});
    ++added;
  }
  if (auto written = write(app, *workspace); !written) return std::unexpected(written.error());
  return added;
}

std::optional<std::string> latest_text(app::AppHandle& app) {
  auto workspace = load(app);
  if (!workspace || workspace->entries.empty()) return std::nullopt;
  const Entry* latest = &workspace->entries.front();
  // The list order is not relied on; the greatest created_at in byte order wins, and on equal
  // times the entry further down the list.
  for (const auto& entry : workspace->entries)
    if (entry.created_at >= latest->created_at) latest = &entry;
  return latest->text;
}

std::vector<Replacement> replacements(app::AppHandle& app) {
  auto workspace = load(app);
  // A failed load gives no replacements, so the caller cannot tell it from an empty list.
  if (!workspace) return {};
  return std::move(workspace->replacements);
}

std::expected<EditResult, std::string> edit_entry(Workspace& workspace, const std::string& id,
                                                  const std::optional<std::string>& text, bool restore) {
  auto entry =
      std::find_if(workspace.entries.begin(), workspace.entries.end(), [&](const Entry& e) { return e.id == id; });
  if (entry == workspace.entries.end()) return std::unexpected("Dictation no longer exists");
  // A restore ignores the given text and takes raw_text, which editing leaves untouched. Otherwise
  // the text is trimmed, so "  hi " becomes "hi" with length 2, and a missing text becomes empty
  // and is refused below.
  const std::string next = restore ? entry->raw_text : std::string(core::unicode::trim(text.value_or("")));
  const std::size_t length = text::code_points(next);
  if (length < 1 || length > kMaxEditedCharacters) return std::unexpected("Enter between 1 and 50,000 characters");
  // The old text must be copied into the result before the next line overwrites it.
  EditResult result{entry->text, next};
  entry->text = next;
  return result;
}

void delete_entries(Workspace& workspace, const std::optional<std::string>& id) {
  // Without an id everything goes, unreadable entries included. With an id only readable entries
  // are searched, and an unknown id changes nothing.
  if (!id) {
    workspace.entries.clear();
    workspace.unreadable_entries.clear();
    return;
  }
  std::erase_if(workspace.entries, [&](const Entry& e) { return e.id == *id; });
}

std::expected<void, std::string> check_restorable(const Entry& entry) {
  if (entry.text.size() > kMaxRestoredBytes || entry.raw_text.size() > kMaxRestoredBytes)
    return std::unexpected("Dictation is too long");
  return {};
}

void restore_entry(Workspace& workspace, Entry entry) {
  const bool present =
      std::any_of(workspace.entries.begin(), workspace.entries.end(), [&](const Entry& e) { return e.id == entry.id; });
  // If the id is still there, the existing entry is kept as it is, so restoring twice makes no
  // duplicate.
  if (!present) workspace.entries.push_back(std::move(entry));
  // std::string's < is the byte order the stored times are compared in.
  std::stable_sort(workspace.entries.begin(), workspace.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.created_at > b.created_at; });
  // The cut must follow the sort, since the restored entry was added at the back and would be the
  // first to go. In a full history, an entry older than all the others is still dropped here.
  keep_newest(workspace);
}

std::expected<Phrase, std::string> check_replacement(const std::string& heard, const std::string& corrected) {
  // The limits apply to the trimmed phrases, so one made only of spaces is refused.
  // save_replacement does not check lengths itself; it should be given the phrases returned here.
  Phrase phrase{std::string(core::unicode::trim(heard)), std::string(core::unicode::trim(corrected))};
  if (phrase.heard.empty() || phrase.heard.size() > kMaxHeardBytes || phrase.corrected.empty() ||
      phrase.corrected.size() > kMaxCorrectedBytes)
    return std::unexpected("Enter a short phrase and its replacement");
  return phrase;
}

std::expected<void, std::string> save_replacement(Workspace& workspace, const std::string& heard,
                                                  const std::string& corrected) {
  auto known = std::find_if(workspace.replacements.begin(), workspace.replacements.end(),
                            [&](const Replacement& r) { return same_phrase(r.heard, heard); });
  // This comes before the limit check, so a known phrase can be changed even when the list is
  // full. It keeps its id and the stored spelling of heard, and no longer counts as learned.
  if (known != workspace.replacements.end()) {
    known->corrected = corrected;
    known->learned = false;
    return {};
  }
  if (workspace.replacements.size() >= kMaxReplacements) return std::unexpected("You can save up to 500 phrases");
  workspace.replacements.push_back({core::ids::uuid_v4(), heard, corrected, false});
  return {};
}

// An unknown id removes nothing and is not an error.
void delete_replacement(Workspace& workspace, const std::string& id) {
  std::erase_if(workspace.replacements, [&](const Replacement& r) { return r.id == id; });
}

}  // namespace dictation::history
