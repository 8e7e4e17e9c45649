#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "llm/llm_client.h"
#include "llm/ollama.h"
#include "llm/provider.h"
#include "llm/token_estimate.h"

namespace app {
class AppHandle;
}
namespace database {
class Pool;
}
namespace platform::credentials {
class CredentialStore;
}

// A language-model task's configuration, resolved afresh from the stored settings for every task, and the
// one chat request it makes with it.
namespace llm {

// A model's own tokenizer: the byte offsets where the tokens of a text start, or why it cannot tell.
using Tokenizer = std::function<std::expected<std::vector<std::size_t>, std::string>(std::string_view)>;

struct LlmTaskConfig {
  LLMProvider provider = LLMProvider::OpenAI;
  std::string api_key;  // may be empty
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> custom_openai_endpoint;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::map<std::string, std::string>> extra_headers;
  // How many tokens of context the task may fill: a known model context less 300.
  std::uint64_t context_tokens = 0;
  // The context is the model's own (a local model, or a server that told it): a text longer than it is
  // split to fit. Otherwise the context is an assumption and the text goes whole.
  bool split_to_fit = false;
  // Counts with the model's tokenizer where the task can (the built-in model); else the estimate.
  Tokenizer tokenizer;
};

// For a meeting task on a custom server: the context the server tells (server_context.h) replaces the
// assumed 100,000 tokens, less the same 300, and the task splits its material to fit it. The account
// service's hosted endpoint is not asked.
void use_served_context(LlmTaskConfig& config, std::string_view model);
// After a failed request: true when the server refused the prompt as longer than its context and stated the
// size, which `config` then holds (split to fit); the caller runs its task once more.
bool learned_from_refusal(LlmTaskConfig& config, std::string_view model, std::string_view failure);

// What each character of `text` costs in the configuration's model: its tokenizer's count, or the estimate
// when it has none or it fails.
TokenCosts token_costs(const LlmTaskConfig& config, std::string_view text);
std::uint64_t count_tokens(const LlmTaskConfig& config, std::string_view text);
// A task's reserve for its prompt and answer, but never more than half the context: the fixed reserves
// were chosen for contexts of tens of thousands of tokens.
std::uint64_t reserve_within(const LlmTaskConfig& config, std::uint64_t reserve);

// What the configuration needs of the account service, set once at start: the credential store that holds
// the provider keys, and the hosted inference endpoint's test and access (the signed-in account's key and
// its user-id header; none when nobody is signed in).
struct HostedAuth {
  std::string api_key;
  std::map<std::string, std::string> headers;
};
struct AccountAccess {
  std::function<std::shared_ptr<platform::credentials::CredentialStore>(app::AppHandle&)> credential_store;
  std::function<bool(std::string_view)> is_hosted_inference_endpoint;
  std::function<std::optional<HostedAuth>(app::AppHandle&)> hosted_auth;
};
void set_account_access(AccountAccess access);

// The provider name as stored (any letter case) and the model name give the key, the address, the custom
// endpoint's settings and the context budget; or one failure text. Only reads.
std::expected<LlmTaskConfig, std::string> resolve_llm_config(app::AppHandle& app, database::Pool& pool,
                                                             std::string_view provider, std::string_view model);

// One generate_summary with the configuration's settings; its result unchanged.
std::expected<std::string, std::string> run_llm_task(const ChatClient& client, const LlmTaskConfig& config,
                                                     std::string_view model, std::string_view system_prompt,
                                                     std::string_view user_prompt,
                                                     std::optional<std::filesystem::path> app_data_dir = {},
                                                     std::optional<core::CancellationToken> cancel_token = {});

// Cuts a text that costs more than `tokens` to its first 60 % and last 40 % of that budget (never inside a
// character) around a marker of two line feeds, "[... transcript truncated to fit the model's context
// window ...]" and two line feeds. `costs` are the text's (token_costs); without them, the estimate's.
std::string truncate_to_token_budget(std::string_view text, std::uint64_t tokens);
std::string truncate_to_token_budget(std::string_view text, const TokenCosts& costs, std::uint64_t tokens);
// The English name of a language code ("zh-TW": "Chinese (Traditional)"), else the code itself.
std::string language_display_name(std::string_view code);

// The task module's own Ollama metadata cache (300 s), apart from the context command's.
const ollama::ModelMetadataCache& task_metadata_cache();

}  // namespace llm
