#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "database/repositories/action_items_repository.h"
#include "llm/llm_client.h"
#include "llm/llm_task.h"

namespace app {
class AppHandle;
}
namespace database {
class Pool;
}

// A follow-up e-mail to a meeting's participants, drafted from its report (or transcript) and open tasks.
// Nothing is stored or sent.
namespace summary::followup_email {

struct FollowupEmailDraft {
  std::string subject;
  std::string body;
};
core::Json to_json(const FollowupEmailDraft& draft);

// The JSON object between the answer's first "{" and last "}"; else the whole answer as the body under
// "Follow-up: {title}". Never fails.
FollowupEmailDraft parse_email_json(std::string_view answer, std::string_view title);

// Two line feeds and the open items in <action_items>; empty for a meeting without items.
std::string action_items_block(const std::vector<database::repositories::ActionItem>& items);

std::string system_prompt(const std::optional<std::string>& language);

// What the material may spend once the items block is reserved.
std::uint64_t material_tokens(const llm::LlmTaskConfig& config, std::string_view items_block);

struct DraftRequest {
  std::string meeting_id;
  std::string provider;
  std::string model;
  std::optional<std::string> language;  // absent: "auto"
};
std::expected<FollowupEmailDraft, std::string> draft_followup_email(app::AppHandle& app, database::Pool& pool,
                                                                    const DraftRequest& request,
                                                                    const llm::ChatClient& client = {});

}  // namespace summary::followup_email
