/*
 * Turns stored settings into an LlmTaskConfig and runs a task's single chat call with it.
 * resolve_llm_config fixes the provider, access data and token budget; for a custom server
 * use_served_context can replace the assumed budget, and learned_from_refusal corrects it after a
 * failed run_llm_task. The counting functions take the same config, and truncate_to_token_budget
 * cuts a text by the costs they yield. Process-wide state is limited to the account callbacks,
 * guarded by a mutex, and the Ollama metadata cache.
 */
#include "llm/llm_task.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/app_handle.h"
#include "core/log.h"
#include "database/repositories/settings_repository.h"
#include "core/paths.h"
#include "llm/builtin/client.h"
#include "llm/builtin/models.h"
#include "llm/server_context.h"
#include "llm/token_estimate.h"
#include "platform/credentials/credential_store.h"

namespace llm {
namespace {

using database::repositories::SettingsRepository;

constexpr const char* kTarget = "app_lib::summary::llm_task";
constexpr std::uint64_t kReserve = 300;
constexpr std::uint64_t kRemoteContext = 100000;
constexpr std::string_view kMarker = "\n\n[... transcript truncated to fit the model's context window ...]\n\n";

struct AccessSlot {
  std::mutex mutex;
  AccountAccess access;
};

AccessSlot& access_slot() {
  static AccessSlot slot;
  return slot;
}

// Returns a copy so that the callbacks, which may read credentials, run after the lock is
// released.
AccountAccess account_access() {
  auto& slot = access_slot();
  std::lock_guard lock(slot.mutex);
  return slot.access;
}

// Unsigned subtraction would wrap for a small context: 8192 gives 7892, while 300 or less gives 0.
std::uint64_t less_reserve(std::uint64_t context) { return context > kReserve ? context - kReserve : 0; }

// A remote provider's stored key, read under the name as the settings hold it.
std::expected<std::string, std::string> stored_key(app::AppHandle& app, database::Pool& pool, std::string_view provider,
                                                   const AccountAccess& access) {
  auto store = access.credential_store ? access.credential_store(app) : nullptr;
  if (!store)
    return std::unexpected(
        fmt::format("Failed to retrieve API key for {}: no credential store is available", provider));
  auto key = SettingsRepository::get_api_key(pool, *store, provider);
  if (!key) return std::unexpected(fmt::format("Failed to retrieve API key for {}: {}", provider, key.error().text()));
  if (!*key || (*key)->empty()) return std::unexpected(fmt::format("API key not found for {}", provider));
  return std::move(**key);
}

// Writes to `config` only after the last check that can fail, so an error leaves it as it was.
std::expected<void, std::string> apply_custom_config(app::AppHandle& app, database::Pool& pool,
                                                     const AccountAccess& access, LlmTaskConfig& config) {
  auto store = access.credential_store ? access.credential_store(app) : nullptr;
  if (!store)
    return std::unexpected(std::string("Failed to retrieve custom OpenAI config: no credential store is available"));
  auto stored = SettingsRepository::get_custom_openai_config(pool, *store);
  if (!stored) return std::unexpected("Failed to retrieve custom OpenAI config: " + stored.error().text());
  if (!*stored) return std::unexpected(std::string("Custom OpenAI provider selected but no configuration found"));
  auto custom = std::move(**stored);
  // The hosted endpoint uses the signed-in account's key and headers in place of the stored ones;
  // without an account the task stops here instead of sending a stored key.
  if (access.is_hosted_inference_endpoint && access.is_hosted_inference_endpoint(custom.endpoint)) {
    auto auth = access.hosted_auth ? access.hosted_auth(app) : std::nullopt;
    if (!auth) return std::unexpected(std::string("parvolen account is disconnected"));
    custom.api_key = auth->api_key;
    custom.extra_headers = auth->headers;
  }
  config.custom_openai_endpoint = custom.endpoint;
  config.api_key = custom.api_key.value_or("");
  // A negative limit is dropped and the field stays unset, as the cast would turn -1 into
  // 4294967295.
  if (custom.max_tokens && *custom.max_tokens >= 0) config.max_tokens = static_cast<std::uint32_t>(*custom.max_tokens);
  config.temperature = custom.temperature;
  config.top_p = custom.top_p;
  config.extra_headers = custom.extra_headers;
  return {};
}

}  // namespace

void set_account_access(AccountAccess access) {
  auto& slot = access_slot();
  std::lock_guard lock(slot.mutex);
  slot.access = std::move(access);
}

const ollama::ModelMetadataCache& task_metadata_cache() {
  static const ollama::ModelMetadataCache cache(std::chrono::seconds(300));
  return cache;
}

// A failure to read a key or the custom settings ends the task, whereas unknown context sizes and
// an unreadable Ollama endpoint fall back to defaults.
std::expected<LlmTaskConfig, std::string> resolve_llm_config(app::AppHandle& app, database::Pool& pool,
                                                             std::string_view provider_text, std::string_view model) {
  auto provider = provider_from_str(provider_text);
  if (!provider) return std::unexpected(provider.error());
  const AccountAccess access = account_access();
  LlmTaskConfig config;
  config.provider = *provider;
  switch (*provider) {
    case LLMProvider::OpenAI:
    case LLMProvider::Claude:
    case LLMProvider::Groq:
    case LLMProvider::OpenRouter: {
      auto key = stored_key(app, pool, provider_text, access);
      if (!key) return std::unexpected(key.error());
      config.api_key = std::move(*key);
      config.context_tokens = kRemoteContext;
      break;
    }
    case LLMProvider::Ollama: {
      if (auto row = SettingsRepository::get_model_config(pool); !row) {
        core::log::info(kTarget, "Failed to retrieve Ollama endpoint: {}, using default", row.error().text());
      } else if (*row) {
        config.ollama_endpoint = (*row)->ollama_endpoint;
      }
      config.split_to_fit = true;
      auto metadata = task_metadata_cache().get_or_fetch(model, config.ollama_endpoint);
      if (metadata) {
        config.context_tokens = less_reserve(metadata->context_size);
      } else {
        core::log::warn(kTarget, "Failed to fetch context for {}: {}. Using default 4000", model, metadata.error());
        config.context_tokens = 4000;
      }
      break;
    }
    case LLMProvider::BuiltInAI:
      config.split_to_fit = true;
      if (auto def = summary::summary_engine::models::get_model_by_name(model)) {
        config.context_tokens = less_reserve(def->context_size);
        // The name is copied into the closure because the config can outlive the string `model`
        // points to.
        config.tokenizer = [name = std::string(model)](std::string_view text) {
          return summary::summary_engine::client::tokenize_with_builtin(core::paths::app_data_dir(), name, text);
        };
      } else {
        core::log::warn(kTarget, "Unknown model: {}, using default 2048", model);
        config.context_tokens = 2048 - kReserve;
      }
      break;
    case LLMProvider::CustomOpenAI:
      if (auto applied = apply_custom_config(app, pool, access, config); !applied)
        return std::unexpected(applied.error());
      // An assumption, so split_to_fit stays false until use_served_context or
      // learned_from_refusal puts a real size here.
      config.context_tokens = kRemoteContext;
      break;
  }
  return config;
}

// Copies the settings across and leaves `config` unchanged, so one resolved config can serve
// several calls. Context budget and tokenizer are not passed on: the caller must have fitted the
// text beforehand.
std::expected<std::string, std::string> run_llm_task(const ChatClient& client, const LlmTaskConfig& config,
                                                     std::string_view model, std::string_view system_prompt,
                                                     std::string_view user_prompt,
                                                     std::optional<std::filesystem::path> app_data_dir,
                                                     std::optional<core::CancellationToken> cancel_token) {
  ChatCall call;
  call.provider = config.provider;
  call.model = model;
  call.api_key = config.api_key;
  call.system_prompt = system_prompt;
  call.user_prompt = user_prompt;
  call.ollama_endpoint = config.ollama_endpoint;
  call.custom_openai_endpoint = config.custom_openai_endpoint;
  call.max_tokens = config.max_tokens;
  call.temperature = config.temperature;
  call.top_p = config.top_p;
  call.extra_headers = config.extra_headers;
  call.app_data_dir = std::move(app_data_dir);
  call.cancel_token = std::move(cancel_token);
  return generate_summary(client, call);
}

namespace {

std::map<std::string, std::string> probe_headers(const LlmTaskConfig& config) {
  std::map<std::string, std::string> headers{{"Authorization", "Bearer " + config.api_key}};
  if (config.extra_headers)
    for (const auto& [name, value] : *config.extra_headers) headers[name] = value;
  return headers;
}

bool is_hosted(const LlmTaskConfig& config) {
  const AccountAccess access = account_access();
  return config.custom_openai_endpoint && access.is_hosted_inference_endpoint &&
         access.is_hosted_inference_endpoint(*config.custom_openai_endpoint);
}

}  // namespace

// Leaves the config alone for other providers, the hosted endpoint, or a server that tells no
// size. A served 32768 gives a budget of 32468 and turns splitting on.
void use_served_context(LlmTaskConfig& config, std::string_view model) {
  if (config.provider != LLMProvider::CustomOpenAI || !config.custom_openai_endpoint || is_hosted(config)) return;
  auto served = server_context::served_context(*config.custom_openai_endpoint, model, probe_headers(config));
  if (!served) return;
  config.context_tokens = less_reserve(*served);
  config.split_to_fit = true;
}

bool learned_from_refusal(LlmTaskConfig& config, std::string_view model, std::string_view failure) {
  if (config.provider != LLMProvider::CustomOpenAI || !config.custom_openai_endpoint ||
      !server_context::is_refusal_text(failure))
    return false;
  // generate_summary remembers a size stated in the refusal under this endpoint and model before
  // it returns the refusal text, so the lookup comes after the failed call.
  auto served = server_context::served_context(*config.custom_openai_endpoint, model, probe_headers(config));
  if (!served) return false;
  const std::uint64_t fits = less_reserve(*served);
  // A rerun helps only if the pieces get smaller: with splitting on and a budget of 32468, a
  // context of 32768 gives 32468 again and returns false, while 8192 gives 7892 and returns true.
  // With splitting off even a larger size is taken, since the text went whole before.
  if (config.split_to_fit && fits >= config.context_tokens) return false;
  core::log::info(kTarget, "The server refused a prompt longer than its context of {} tokens; splitting to fit it",
                  *served);
  config.context_tokens = fits;
  config.split_to_fit = true;
  return true;
}

TokenCosts token_costs(const LlmTaskConfig& config, std::string_view text) {
  if (config.tokenizer && !text.empty()) {
    auto starts = config.tokenizer(text);
    if (starts) return costs_from_token_starts(text, *starts);
    core::log::warn(kTarget, "Counting with the estimate: the model's tokenizer failed: {}", starts.error());
  }
  return estimated_costs(text);
}

std::uint64_t count_tokens(const LlmTaskConfig& config, std::string_view text) {
  return total_tokens(token_costs(config, text));
}

std::uint64_t reserve_within(const LlmTaskConfig& config, std::uint64_t reserve) {
  // With 1748 tokens of context a reserve of 4000 shrinks to 874, which leaves the other half for
  // the text.
  return std::min(reserve, config.context_tokens / 2);
}

std::string truncate_to_token_budget(std::string_view text, std::uint64_t tokens) {
  return truncate_to_token_budget(text, estimated_costs(text), tokens);
}

// Works on character indexes and turns them into byte offsets at the end, which keeps multi-byte
// characters whole. For "abcdefghij" at one token a character and a budget of 5, the head may use
// 3 and the tail 2: "abc", the marker, "ij".
std::string truncate_to_token_budget(std::string_view text, const TokenCosts& costs, std::uint64_t tokens) {
  double total = 0;
  for (const auto& c : costs) total += c.tokens;
  // A text that fits comes back unchanged, and so does one with no costs, since `costs.size() - 1`
  // below would wrap on an empty list.
  if (total <= static_cast<double>(tokens) || costs.empty()) return std::string(text);
  const double head = static_cast<double>(tokens) * 0.6;
  const double tail = static_cast<double>(tokens) - head;
  // The last entry stands for no character; its offset marks where an empty tail begins.
  const std::size_t characters = costs.size() - 1;
  std::size_t head_end = 0;
  for (double used = 0; head_end < characters && used + costs[head_end].tokens <= head;) used += costs[head_end++].tokens;
  // The tail grows backwards and stops at head_end, so the two parts cannot overlap. A character
  // that costs more than what is left ends its part, which may then fall short of its share.
  std::size_t tail_start = characters;
  for (double used = 0; tail_start > head_end && used + costs[tail_start - 1].tokens <= tail;)
    used += costs[--tail_start].tokens;
  core::log::warn(kTarget, "Truncating LLM task input from {} to ~{} chars to fit context", text.size(),
                  bytes_for_tokens(text, costs, tokens));
  std::string out(text.substr(0, costs[head_end].offset));
  // The marker is added on top and not counted against `tokens`.
  out += kMarker;
  out += text.substr(costs[tail_start].offset);
  return out;
}

std::string language_display_name(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"en", "English"}, {"de", "German"},     {"es", "Spanish"}, {"fr", "French"},
      {"it", "Italian"}, {"pt", "Portuguese"}, {"nl", "Dutch"},   {"pl", "Polish"},
      {"ru", "Russian"}, {"ja", "Japanese"},   {"zh", "Chinese"}, {"zh-TW", "Chinese (Traditional)"},
      {"ko", "Korean"},  {"ar", "Arabic"},     {"hi", "Hindi"},   {"tr", "Turkish"},
      {"sv", "Swedish"}, {"id", "Indonesian"}};
  // The match is exact and case-sensitive: "zh-TW" finds its own entry, while "zh-tw" and "pt-BR"
  // come back as given.
  for (const auto& [known, name] : kNames)
    if (known == code) return std::string(name);
  return std::string(code);
}

}  // namespace llm
