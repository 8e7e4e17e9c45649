/*
 * Declares the handlers behind the summary commands, which share one shape: a function that takes
 * the call's CommandContext and returns a CommandResult. That common shape is what lets
 * register_summary_commands bind them by name in a registry. file_safe_template_id stands apart as
 * a plain text helper that needs no context and is not bound. A new command needs a declaration
 * here, a body and a binding; without the binding the registry is not told of it.
 */
#pragma once

#include <string>
#include <string_view>

#include "app/command.h"

// The interface's commands of meeting reports, templates, action items and questions about a meeting.
namespace summary::bodies {

app::CommandResult api_process_transcript(app::CommandContext& ctx);
app::CommandResult api_get_summary(app::CommandContext& ctx);
app::CommandResult api_cancel_summary(app::CommandContext& ctx);
app::CommandResult api_save_meeting_summary(app::CommandContext& ctx);

app::CommandResult api_list_templates(app::CommandContext& ctx);
app::CommandResult api_get_template_details(app::CommandContext& ctx);
app::CommandResult api_get_full_template(app::CommandContext& ctx);
app::CommandResult api_validate_template(app::CommandContext& ctx);
app::CommandResult api_save_custom_template(app::CommandContext& ctx);
app::CommandResult api_delete_custom_template(app::CommandContext& ctx);
app::CommandResult api_get_last_template_id(app::CommandContext& ctx);
app::CommandResult api_save_last_template_id(app::CommandContext& ctx);
// Letters and digits of any script and "_", in order; everything else goes.
std::string file_safe_template_id(std::string_view requested);

app::CommandResult api_extract_action_items(app::CommandContext& ctx);
app::CommandResult api_get_action_items(app::CommandContext& ctx);
app::CommandResult api_get_all_action_items(app::CommandContext& ctx);
app::CommandResult api_create_action_item(app::CommandContext& ctx);
app::CommandResult api_update_action_item(app::CommandContext& ctx);
app::CommandResult api_delete_action_item(app::CommandContext& ctx);

app::CommandResult api_ask_meeting(app::CommandContext& ctx);
// Takes the provider from the argument "model" and the model from "modelName".
app::CommandResult api_draft_followup_email(app::CommandContext& ctx);

}  // namespace summary::bodies
