#pragma once

#include <functional>
#include <optional>
#include <string>

namespace core {
class Runtime;
}

// What a saved setting changes beyond its record, in subsystems above the settings. The assembly sets the
// hooks at start; until then a save only stores the record.
namespace api {

// A saved custom vocabulary becomes the on-device engine's vocabulary bias at once (none for an empty list).
using VocabularyHook = std::function<void(const std::optional<std::string>& bias)>;
void set_vocabulary_hook(VocabularyHook hook);
void vocabulary_saved(const std::optional<std::string>& bias);

// A new choice of summary model must not keep the built-in model's child process around.
using ModelConfigHook = std::function<void(core::Runtime& runtime)>;
void set_model_config_hook(ModelConfigHook hook);
void model_config_saved(core::Runtime& runtime);

}  // namespace api
