#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

// The model pickers of the cloud providers: OpenAI, Groq and Anthropic asked with the user's key, filtered
// to chat models and held for five minutes, with a built-in list whenever no fresh one can be had; the
// OpenRouter catalogue fetched whole.
namespace llm::cloud {

struct OpenAIModel {
  std::string id;
};
struct GroqModel {
  std::string id;
  std::optional<std::string> owned_by;
};
struct AnthropicModel {
  std::string id;
  std::optional<std::string> display_name;
};
struct OpenRouterModel {
  std::string id;
  std::string name;
  std::optional<std::uint32_t> context_length;
  std::optional<std::string> prompt_price;
  std::optional<std::string> completion_price;
};

core::Json to_json(const OpenAIModel& model);
core::Json to_json(const GroqModel& model);
core::Json to_json(const AnthropicModel& model);
core::Json to_json(const OpenRouterModel& model);

namespace openai {
bool is_chat_model(std::string_view id);
std::vector<OpenAIModel> get_fallback_models();
}  // namespace openai
namespace groq {
bool is_chat_model(std::string_view id);
std::vector<GroqModel> get_fallback_models();
}  // namespace groq
namespace anthropic {
std::vector<AnthropicModel> get_fallback_models();
}  // namespace anthropic

// One provider's last fetched list and when it was stored; fresh for 300 whole seconds, whatever key
// fetched it. Copies share one entry.
template <class Model>
class ModelsCache {
 public:
  explicit ModelsCache(const core::Clock& clock = core::system_clock());
  std::optional<std::vector<Model>> fresh() const;
  void store(std::vector<Model> models) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process-wide cache of each provider.
const ModelsCache<OpenAIModel>& openai_cache();
const ModelsCache<GroqModel>& groq_cache();
const ModelsCache<AnthropicModel>& anthropic_cache();

// Never fail: every failure (no key, no connection, time-out, bad status, unreadable or empty reply) gives
// the fallback list; only a fetched list with chat models replaces the cache.
std::vector<OpenAIModel> get_openai_models(const std::optional<std::string>& api_key,
                                           const ModelsCache<OpenAIModel>& cache = openai_cache());
std::vector<GroqModel> get_groq_models(const std::optional<std::string>& api_key,
                                       const ModelsCache<GroqModel>& cache = groq_cache());
std::vector<AnthropicModel> get_anthropic_models(const std::optional<std::string>& api_key,
                                                 const ModelsCache<AnthropicModel>& cache = anthropic_cache());

// Blocking: at most 30 s for the answer and 30 s more for its body.
std::expected<std::vector<OpenRouterModel>, std::string> get_openrouter_models(
    const core::Clock& clock = core::system_clock());

}  // namespace llm::cloud
