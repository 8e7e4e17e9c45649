/*
 * Bridges two commands to the modules that do the work: it unpacks the arguments, fetches the
 * registered database pool, and turns the result into JSON or passes the error text on.
 */
#include "database/manager.h"
#include "summary/ask_ai.h"
#include "summary/command_bodies.h"
#include "summary/followup_email.h"

namespace summary::bodies {

using app::CommandContext;
using app::CommandResult;

CommandResult api_ask_meeting(CommandContext& ctx) {
  // Filled by position, so the order must match the fields of Question; the empty braces are the
  // history, added below.
  ask_ai::Question question{
      ctx.args.text("meetingId"), ctx.args.text("question"), {}, ctx.args.text("model"), ctx.args.text("modelName")};
  // The dispatcher has checked every entry with read_chat_message already.
  if (const auto& history = ctx.args.json("history"); history.is_array())
    for (const auto& entry : history) question.history.push_back(ask_ai::read_chat_message(entry).value());
  auto pool = database::registered_pool(ctx.app);
  auto answer = ask_ai::ask_meeting(ctx.app, *pool, question);
  if (!answer) return std::unexpected(answer.error());
  return core::Json(std::move(*answer));
}

CommandResult api_draft_followup_email(CommandContext& ctx) {
  auto pool = database::registered_pool(ctx.app);
  // DraftRequest is filled by position too: "model" lands in provider and "modelName" in model. A
  // missing language stays absent.
  auto draft = followup_email::draft_followup_email(
      ctx.app, *pool,
      {ctx.args.text("meetingId"), ctx.args.text("model"), ctx.args.text("modelName"), ctx.args.opt_text("language")});
  if (!draft) return std::unexpected(draft.error());
  return followup_email::to_json(*draft);
}

}  // namespace summary::bodies
