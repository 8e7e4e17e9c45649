#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "database/error.h"
#include "database/pool.h"

// Action items of meetings: extracted ones (source "ai") are replaced as a set by a new extraction; the
// user's own ("manual") are never touched by it.
namespace database::repositories {

inline constexpr std::string_view kActionItemOpen = "open";
inline constexpr std::string_view kActionItemDone = "done";
inline constexpr std::string_view kSourceAi = "ai";
inline constexpr std::string_view kSourceManual = "manual";

struct ActionItem {
  std::string id;
  std::string meeting_id;
  std::string text;
  std::optional<std::string> owner;
  std::optional<std::string> due_date;
  std::string status;
  std::string source;
  std::string created_at;  // as stored
  std::string updated_at;
};

struct ActionItemWithMeeting {
  ActionItem item;
  std::string meeting_title;
};

struct ExtractedActionItem {
  std::string text;
  std::optional<std::string> owner;
  std::optional<std::string> due_date;
};

core::OrderedJson to_json(const ActionItem& item);
core::OrderedJson to_json(const ActionItemWithMeeting& item);
core::OrderedJson to_json(const std::vector<ActionItem>& items);
core::OrderedJson to_json(const std::vector<ActionItemWithMeeting>& items);

class ActionItemsRepository {
 public:
  // Oldest first; equal times in id order.
  static Result<std::vector<ActionItem>> list_for_meeting(Pool& pool, std::string_view meeting_id);
  // Newest meeting first, each meeting's items oldest first; items without a meeting row are left out.
  static Result<std::vector<ActionItemWithMeeting>> list_all(Pool& pool, bool include_done);
  // Callers pass the text trimmed and non-empty; a new item is always "open".
  static Result<ActionItem> create(Pool& pool, std::string_view meeting_id, std::string_view text,
                                   const std::optional<std::string>& owner, const std::optional<std::string>& due_date,
                                   std::string_view source);
  // An absent owner or due date clears the column. Answers whether a row changed.
  static Result<bool> update(Pool& pool, std::string_view id, std::string_view text,
                             const std::optional<std::string>& owner, const std::optional<std::string>& due_date,
                             std::string_view status);
  // Answers whether a row was deleted.
  static Result<bool> delete_item(Pool& pool, std::string_view id);
  // In one transaction: the meeting's "ai" items go, the given ones come in, in the given order.
  static Result<std::vector<ActionItem>> replace_ai_items(Pool& pool, std::string_view meeting_id,
                                                          const std::vector<ExtractedActionItem>& items);
};

}  // namespace database::repositories
