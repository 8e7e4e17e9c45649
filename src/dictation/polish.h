#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class AppHandle;
}

// The "medium" clean-up: a language model on this computer (the built-in one or a loopback Ollama) corrects
// punctuation and capitalisation and drops spoken self-corrections. Its answer counts only when the checks
// find nothing else changed; otherwise the light clean-up stays and the user is told why in one line.
namespace dictation::polish {

// The polished text, or the reason the text stays as it was. Reads the stored model configuration itself.
std::expected<std::string, std::string> polish(app::AppHandle& app, std::string_view text,
                                               const std::vector<std::string>& vocabulary);
// The system prompt, with the dictation's vocabulary spelled out when it has any.
std::string instructions(const std::vector<std::string>& vocabulary);
std::string user_message(std::string_view text);

}  // namespace dictation::polish
