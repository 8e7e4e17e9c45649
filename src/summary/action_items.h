#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/repositories/action_items_repository.h"
#include "llm/llm_client.h"

namespace app {
class AppHandle;
}
namespace database {
class Pool;
}

// The tasks of a meeting, read by the language model from its transcript and kept beside the ones the
// user added.
namespace summary::action_items {

inline constexpr std::size_t kItemLimit = 20;
inline constexpr std::uint64_t kContextReserve = 1500;
inline constexpr std::string_view kUpdatedEvent = "action-items-updated";

// Asks the model, then replaces the meeting's untouched extracted items and tells every window.
std::expected<std::vector<database::repositories::ActionItem>, std::string> extract_for_meeting(
    app::AppHandle& app, database::Pool& pool, std::string_view meeting_id, std::string_view provider,
    std::string_view model, const std::optional<std::string>& language, const llm::ChatClient& client = {});

// The JSON array between the answer's first "[" and last "]"; every element as written.
std::expected<std::vector<database::repositories::ExtractedActionItem>, std::string> parse_action_items_json(
    std::string_view answer);

std::string system_prompt(const std::optional<std::string>& language);

// The meeting's transcript as the insight prompts carry it: "speaker: text" a line.
std::expected<std::string, std::string> transcript_lines(database::Pool& pool, std::string_view meeting_id);

}  // namespace summary::action_items
