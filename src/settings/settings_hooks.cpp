/*
 * Keeps one replaceable callback for each of two saved settings and calls it when that setting is
 * saved.
 */
#include "settings/settings_hooks.h"

#include <mutex>

namespace api {
namespace {

// Guards both hooks below, for setting and for copying.
std::mutex hook_mutex;
VocabularyHook vocabulary_hook;
ModelConfigHook model_config_hook;

template <class Hook>
Hook current(const Hook& hook) {
  // Copies under the lock and lets go before the caller runs the copy, so a hook may itself set a
  // hook without deadlocking.
  std::lock_guard lock(hook_mutex);
  return hook;
}

}  // namespace

void set_vocabulary_hook(VocabularyHook hook) {
  std::lock_guard lock(hook_mutex);
  vocabulary_hook = std::move(hook);
}

void vocabulary_saved(const std::optional<std::string>& bias) {
  // An unset hook is an empty function and is skipped.
  if (auto hook = current(vocabulary_hook)) hook(bias);
}

void set_model_config_hook(ModelConfigHook hook) {
  std::lock_guard lock(hook_mutex);
  model_config_hook = std::move(hook);
}

void model_config_saved(core::Runtime& runtime) {
  if (auto hook = current(model_config_hook)) hook(runtime);
}

}  // namespace api
