#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "llm/llm_client.h"
#include "llm/llm_task.h"

namespace app {
class AppHandle;
}
namespace database {
class Pool;
}

// Questions about one meeting, answered from its transcript, its report and the chat so far.
namespace summary::ask_ai {

// One earlier turn of the chat as the interface sends it (not a provider request message).
struct ChatMessage {
  std::string role;  // "assistant", anything else is the user
  std::string content;
};

// An object with "role" and "content" strings, or the pair [role, content].
std::expected<ChatMessage, std::string> read_chat_message(const core::Json& value);

// The last eight turns that say something, "User: …" / "Assistant: …", each at most 2000 characters.
std::string history_text(const std::vector<ChatMessage>& history);

// The input budget left for the transcript once the summary, the history, the question and the reserve
// (2000 tokens, at most half the context) are counted in the configuration's model: in tokens, in bytes of
// this transcript at its own density, and what the whole transcript takes.
struct TranscriptBudget {
  std::uint64_t tokens = 0;
  std::size_t bytes = 0;
  std::uint64_t transcript_tokens = 0;
};
TranscriptBudget transcript_budget(const llm::LlmTaskConfig& config, std::string_view summary,
                                   std::string_view history, std::string_view question, std::string_view transcript);

struct Prompts {
  std::string system;
  std::string user;
};
struct PromptInput {
  std::string_view title;
  std::string_view date;
  std::optional<std::string_view> summary;
  std::string_view transcript;
  bool excerpt = false;  // the transcript holds selected passages
  std::string_view history;
  std::string_view question;
};
Prompts build_prompts(const PromptInput& input);

struct Question {
  std::string meeting_id;
  std::string question;
  std::vector<ChatMessage> history;
  std::string provider;
  std::string model;
};
// The model's answer, trimmed; or the one failure text.
std::expected<std::string, std::string> ask_meeting(app::AppHandle& app, database::Pool& pool, const Question& question,
                                                    const llm::ChatClient& client = {});

}  // namespace summary::ask_ai
