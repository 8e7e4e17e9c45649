/*
 * Reads each service's base address from its environment variable, with the public https address
 * as fallback.
 */
#include "llm/hosts.h"

#include <cstdlib>

namespace llm::hosts {
namespace {

// An empty variable counts as unset; callers append paths that start with a slash.
std::string setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

}  // namespace

std::string openai() { return setting("PARVOLEN_OPENAI_HOST", "https://api.openai.com"); }
std::string anthropic() { return setting("PARVOLEN_ANTHROPIC_HOST", "https://api.anthropic.com"); }
std::string groq() { return setting("PARVOLEN_GROQ_HOST", "https://api.groq.com"); }
std::string openrouter() { return setting("PARVOLEN_OPENROUTER_HOST", "https://openrouter.ai"); }

}  // namespace llm::hosts
