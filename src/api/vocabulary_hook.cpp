/*
 * Holds one process-wide hook and calls it when the vocabulary is saved.
 */
#include "api/vocabulary_hook.h"

#include <mutex>

namespace api {
namespace {

std::mutex hook_mutex;
VocabularyHook hook_value;

}  // namespace

void set_vocabulary_hook(VocabularyHook hook) {
  std::lock_guard lock(hook_mutex);
  hook_value = std::move(hook);
}

void vocabulary_saved(const std::optional<std::string>& bias) {
  VocabularyHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = hook_value;
  }
  // Called outside the lock, so a hook may itself call set_vocabulary_hook without deadlock.
  if (hook) hook(bias);
}

}  // namespace api
