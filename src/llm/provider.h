#pragma once

#include <expected>
#include <string>
#include <string_view>

// The language-model providers a task can name.
namespace llm {

enum class LLMProvider { OpenAI, Claude, Groq, Ollama, OpenRouter, BuiltInAI, CustomOpenAI };

// The stored name, lower-cased in full Unicode and compared exactly: "openai", "claude", "groq", "ollama",
// "openrouter", "builtin-ai" / "localllama" / "local-llama", "custom-openai". Anything else fails with
// "Unsupported LLM provider: <name as given>".
std::expected<LLMProvider, std::string> provider_from_str(std::string_view name);
// The display name of logged lines ("Built-in AI").
std::string_view provider_name(LLMProvider provider);
// The variant's own name ("BuiltInAI"), as callers write it into logged lines.
std::string_view provider_debug_name(LLMProvider provider);

}  // namespace llm
