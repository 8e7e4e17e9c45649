/*
 * Turns the action item commands into calls on ActionItemsRepository, or on
 * action_items::extract_for_meeting when a model has to read the transcript. Input that can be
 * judged here, an item's text and its status, is checked before the pool is fetched. Results go
 * back as JSON, and repository errors get a prefix naming the operation that failed.
 */
#include <fmt/format.h>

#include "core/unicode_text.h"
#include "database/manager.h"
#include "database/repositories/action_items_repository.h"
#include "summary/action_items.h"
#include "summary/command_bodies.h"

namespace summary::bodies {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::ActionItemsRepository;

// Shared by create and update, so both store trimmed text and refuse text made of white space
// alone. For example, "  Send report " becomes "Send report".
std::expected<std::string, std::string> item_text(CommandContext& ctx) {
  std::string text(core::unicode::trim(ctx.args.text("text")));
  if (text.empty()) return std::unexpected(std::string("Action item text must not be empty"));
  return text;
}

}  // namespace

// The argument names are shifted against the callee: "model" is passed as the provider and
// "modelName" as the model. Errors go back without a prefix, since extraction words its own.
CommandResult api_extract_action_items(CommandContext& ctx) {
  auto pool = database::registered_pool(ctx.app);
  auto items = action_items::extract_for_meeting(ctx.app, *pool, ctx.args.text("meetingId"), ctx.args.text("model"),
                                                 ctx.args.text("modelName"), ctx.args.opt_text("language"));
  if (!items) return std::unexpected(items.error());
  return database::repositories::to_json(*items);
}

CommandResult api_get_action_items(CommandContext& ctx) {
  auto pool = database::registered_pool(ctx.app);
  auto items = ActionItemsRepository::list_for_meeting(*pool, ctx.args.text("meetingId"));
  if (!items) return std::unexpected(fmt::format("Failed to load action items: {}", items.error().text()));
  return database::repositories::to_json(*items);
}

CommandResult api_get_all_action_items(CommandContext& ctx) {
  auto pool = database::registered_pool(ctx.app);
  // Leaving out includeDone is the same as sending false.
  auto items = ActionItemsRepository::list_all(*pool, ctx.args.opt_boolean("includeDone").value_or(false));
  if (!items) return std::unexpected(fmt::format("Failed to load action items: {}", items.error().text()));
  return database::repositories::to_json(*items);
}

CommandResult api_create_action_item(CommandContext& ctx) {
  auto text = item_text(ctx);
  if (!text) return std::unexpected(text.error());
  auto pool = database::registered_pool(ctx.app);
  // The source constant marks the item as added by hand, in contrast to the items extraction
  // writes through replace_ai_items.
  auto created = ActionItemsRepository::create(*pool, ctx.args.text("meetingId"), *text, ctx.args.opt_text("owner"),
                                               ctx.args.opt_text("dueDate"), database::repositories::kSourceManual);
  if (!created) return std::unexpected(fmt::format("Failed to create action item: {}", created.error().text()));
  return database::repositories::to_json(*created);
}

CommandResult api_update_action_item(CommandContext& ctx) {
  auto text = item_text(ctx);
  if (!text) return std::unexpected(text.error());
  const std::string& status = ctx.args.text("status");
  // The comparison is exact, so a status that differs from the two constants in case or spacing is
  // refused.
  if (status != database::repositories::kActionItemOpen && status != database::repositories::kActionItemDone)
    return std::unexpected(fmt::format("Invalid status: {}", status));
  auto pool = database::registered_pool(ctx.app);
  auto updated = ActionItemsRepository::update(*pool, ctx.args.text("id"), *text, ctx.args.opt_text("owner"),
                                               ctx.args.opt_text("dueDate"), status);
  if (!updated) return std::unexpected(fmt::format("Failed to update action item: {}", updated.error().text()));
  // The repository's result is wrapped directly as a JSON value; unlike create, this command
  // doesn't send the item back through to_json.
  return Json(*updated);
}

CommandResult api_delete_action_item(CommandContext& ctx) {
  auto pool = database::registered_pool(ctx.app);
  // The id alone selects the item; no meeting is passed along.
  auto deleted = ActionItemsRepository::delete_item(*pool, ctx.args.text("id"));
  if (!deleted) return std::unexpected(fmt::format("Failed to delete action item: {}", deleted.error().text()));
  return Json(*deleted);
}

}  // namespace summary::bodies
