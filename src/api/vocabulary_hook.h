#pragma once

#include <functional>
#include <optional>
#include <string>

namespace api {

// What a saved custom vocabulary becomes at once: the on-device engine's vocabulary bias (none for an empty
// list). The assembly sets it at start; until then a save only stores the list.
using VocabularyHook = std::function<void(const std::optional<std::string>& bias)>;
void set_vocabulary_hook(VocabularyHook hook);
void vocabulary_saved(const std::optional<std::string>& bias);

}  // namespace api
