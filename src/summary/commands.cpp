/*
 * Ties command names to the functions that answer them, and a record name to the check for its
 * values. The names are plain strings, so the compiler cannot notice a misspelt one; callers have
 * to use the exact spelling bound here.
 */
#include "app/command.h"
#include "summary/ask_ai.h"
#include "summary/command_bodies.h"

namespace summary {

void register_summary_commands(app::CommandRegistry& registry) {
  using namespace bodies;
  registry.bind("api_process_transcript", api_process_transcript);
  registry.bind("api_get_summary", api_get_summary);
  registry.bind("api_cancel_summary", api_cancel_summary);
  registry.bind("api_save_meeting_summary", api_save_meeting_summary);
  registry.bind("api_list_templates", api_list_templates);
  registry.bind("api_get_template_details", api_get_template_details);
  registry.bind("api_get_full_template", api_get_full_template);
  registry.bind("api_validate_template", api_validate_template);
  registry.bind("api_save_custom_template", api_save_custom_template);
  registry.bind("api_delete_custom_template", api_delete_custom_template);
  registry.bind("api_get_last_template_id", api_get_last_template_id);
  registry.bind("api_save_last_template_id", api_save_last_template_id);
  registry.bind("api_extract_action_items", api_extract_action_items);
  registry.bind("api_get_action_items", api_get_action_items);
  registry.bind("api_get_all_action_items", api_get_all_action_items);
  registry.bind("api_create_action_item", api_create_action_item);
  registry.bind("api_update_action_item", api_update_action_item);
  registry.bind("api_delete_action_item", api_delete_action_item);
  registry.bind("api_ask_meeting", api_ask_meeting);
  registry.bind("api_draft_followup_email", api_draft_followup_email);
  // The message is parsed only to learn whether it can be: the parsed value is dropped and just
  // the error text is passed on. api_ask_meeting reads the same entries again and calls value() on
  // the result, so this check must not accept an entry that read_chat_message refuses.
  registry.bind_record("ChatMessage", [](const core::Json& value) -> std::expected<void, std::string> {
    if (auto message = ask_ai::read_chat_message(value); !message) return std::unexpected(message.error());
    return {};
  });
}

}  // namespace summary
