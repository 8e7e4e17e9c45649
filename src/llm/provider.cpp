/*
 * Translates between provider names as text and LLMProvider values. Parsing accepts a fixed set of
 * spellings, while both name lookups read one shared table.
 */
#include "llm/provider.h"

#include <array>

#include "core/unicode_text.h"

namespace llm {

// Case is ignored, so "Local-Llama" gives BuiltInAI. Display names do not all parse back:
// "Built-in AI" becomes "built-in ai", which matches no spelling.
std::expected<LLMProvider, std::string> provider_from_str(std::string_view name) {
  const std::string lower = core::unicode::lower(name);
  if (lower == "openai") return LLMProvider::OpenAI;
  if (lower == "claude") return LLMProvider::Claude;
  if (lower == "groq") return LLMProvider::Groq;
  if (lower == "ollama") return LLMProvider::Ollama;
  if (lower == "openrouter") return LLMProvider::OpenRouter;
  if (lower == "builtin-ai" || lower == "localllama" || lower == "local-llama") return LLMProvider::BuiltInAI;
  if (lower == "custom-openai") return LLMProvider::CustomOpenAI;
  return std::unexpected("Unsupported LLM provider: " + std::string(name));
}

namespace {

// One row per provider, in the enum's order: the display name of logged lines and the variant's own name.
struct ProviderNames {
  LLMProvider provider;
  std::string_view display;
  std::string_view debug;
};
// A new provider needs a row here, or both of its names come out empty.
constexpr std::array kNames{
    ProviderNames{LLMProvider::OpenAI, "OpenAI", "OpenAI"},
    ProviderNames{LLMProvider::Claude, "Claude", "Claude"},
    ProviderNames{LLMProvider::Groq, "Groq", "Groq"},
    ProviderNames{LLMProvider::Ollama, "Ollama", "Ollama"},
    ProviderNames{LLMProvider::OpenRouter, "OpenRouter", "OpenRouter"},
    ProviderNames{LLMProvider::BuiltInAI, "Built-in AI", "BuiltInAI"},
    ProviderNames{LLMProvider::CustomOpenAI, "Custom OpenAI", "CustomOpenAI"},
};

// Searches by value, so row order does not affect the result. The pointer refers to the static
// table and stays valid.
const ProviderNames* names_of(LLMProvider provider) {
  for (const auto& row : kNames)
    if (row.provider == provider) return &row;
  return nullptr;
}

}  // namespace

std::string_view provider_name(LLMProvider provider) {
  const auto* row = names_of(provider);
  return row ? row->display : std::string_view{};
}

std::string_view provider_debug_name(LLMProvider provider) {
  const auto* row = names_of(provider);
  return row ? row->debug : std::string_view{};
}

}  // namespace llm
