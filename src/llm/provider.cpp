#include "llm/provider.h"

#include "core/unicode_text.h"

namespace llm {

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

std::string_view provider_name(LLMProvider provider) {
  switch (provider) {
    case LLMProvider::OpenAI:
      return "OpenAI";
    case LLMProvider::Claude:
      return "Claude";
    case LLMProvider::Groq:
      return "Groq";
    case LLMProvider::Ollama:
      return "Ollama";
    case LLMProvider::OpenRouter:
      return "OpenRouter";
    case LLMProvider::BuiltInAI:
      return "Built-in AI";
    case LLMProvider::CustomOpenAI:
      return "Custom OpenAI";
  }
  return "";
}

std::string_view provider_debug_name(LLMProvider provider) {
  switch (provider) {
    case LLMProvider::OpenAI:
      return "OpenAI";
    case LLMProvider::Claude:
      return "Claude";
    case LLMProvider::Groq:
      return "Groq";
    case LLMProvider::Ollama:
      return "Ollama";
    case LLMProvider::OpenRouter:
      return "OpenRouter";
    case LLMProvider::BuiltInAI:
      return "BuiltInAI";
    case LLMProvider::CustomOpenAI:
      return "CustomOpenAI";
  }
  return "";
}

}  // namespace llm
