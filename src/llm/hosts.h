#pragma once

#include <string>

// The base addresses of the outside services: settings with the services' public addresses as defaults,
// read at every request so that a changed value counts at once.
namespace llm::hosts {

std::string openai();      // PARVOLEN_OPENAI_HOST, else https://api.openai.com
std::string anthropic();   // PARVOLEN_ANTHROPIC_HOST, else https://api.anthropic.com
std::string groq();        // PARVOLEN_GROQ_HOST, else https://api.groq.com
std::string openrouter();  // PARVOLEN_OPENROUTER_HOST, else https://openrouter.ai
// The Ollama server on this machine, when no endpoint is configured.
inline constexpr const char* kOllamaDefault = "http://localhost:11434";

}  // namespace llm::hosts
