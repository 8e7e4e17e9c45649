#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace app {
class AppHandle;
}

// The dictation memory: the recent dictations and the user's word replacements, one record in its store file.
namespace dictation::history {

inline constexpr const char* kStoreFile = "dictation-history.json";
inline constexpr const char* kStoreKey = "workspace";
inline constexpr const char* kChangedEvent = "dictation-history-changed";
inline constexpr std::size_t kMaxEntries = 500;
inline constexpr std::size_t kMaxReplacements = 500;

struct Entry {
  std::string id;
  std::string created_at;  // RFC 3339 UTC; ordering compares the texts byte by byte
  std::string raw_text;
  std::string text;
  float duration_seconds = 0;
  std::uint64_t transcribe_ms = 0;
  std::string app_name;
  std::string language;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Replacement {
  std::string id;
  std::string heard;
  std::string corrected;
  bool learned = false;
  friend bool operator==(const Replacement&, const Replacement&) = default;
};

struct Workspace {
  std::vector<Entry> entries;  // newest first
  std::vector<Replacement> replacements;
  // Stored items that cannot be read. They stay in the file as they are, after the readable ones, so one bad
  // item neither hides the others nor is destroyed by the next change; the interface never sees them.
  std::vector<core::Json> unreadable_entries;
  std::vector<core::Json> unreadable_replacements;
  std::vector<std::string> skipped;  // why each unreadable item was skipped
};

// Refuses a number that is not finite or does not fit its width: it could not be written back as a number.
std::expected<Entry, std::string> entry_from_json(const core::Json& value);
core::Json to_json(const Entry& entry);
std::expected<Workspace, std::string> workspace_from_json(const core::Json& value);
// What the interface sees: the readable items.
core::Json to_json(const Workspace& workspace);
// What the store file keeps: the readable items, then the unreadable ones unchanged.
core::Json stored_json(const Workspace& workspace);

// Held by every writer from before its load until after its announcement.
inline std::mutex WRITE;

std::expected<Workspace, std::string> load(app::AppHandle& app);
// Loads, lets `operation` change the record, writes it and announces the change; a refused operation writes
// nothing and announces nothing.
std::expected<core::Json, std::string> change(
    app::AppHandle& app, const std::function<std::expected<core::Json, std::string>(Workspace&)>& operation);
std::expected<void, std::string> append(app::AppHandle& app, Entry entry);
// Adds the replacements learned from a correction; answers how many were added.
std::expected<std::size_t, std::string> learn(app::AppHandle& app, const std::string& before, const std::string& after);
std::optional<std::string> latest_text(app::AppHandle& app);
std::vector<Replacement> replacements(app::AppHandle& app);

// The operations of the history commands, on a loaded record.
struct EditResult {
  std::string previous;
  std::string text;
};
std::expected<EditResult, std::string> edit_entry(Workspace& workspace, const std::string& id,
                                                  const std::optional<std::string>& text, bool restore);
void delete_entries(Workspace& workspace, const std::optional<std::string>& id);
void restore_entry(Workspace& workspace, Entry entry);
std::expected<void, std::string> save_replacement(Workspace& workspace, const std::string& heard,
                                                  const std::string& corrected);
void delete_replacement(Workspace& workspace, const std::string& id);

// The checks made before the record is loaded.
std::expected<void, std::string> check_restorable(const Entry& entry);
struct Phrase {
  std::string heard;
  std::string corrected;
};
std::expected<Phrase, std::string> check_replacement(const std::string& heard, const std::string& corrected);

}  // namespace dictation::history
