#include "dictation/settings.h"

#include <optional>

#include "core/log.h"
#include "platform/kv_store/kv_store.h"

namespace dictation::settings {
namespace {
constexpr const char* kTarget = "app_lib::dictation::settings";
}

DictationSettings load(app::AppHandle&) {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) {
    core::log::warn(kTarget, "Dictation: settings store unavailable; using defaults");
    return {};
  }
  auto value = (*store)->get("settings");
  if (!value) return {};
  // `absent` is what a stored record without the key means (for autoInsert it is not the default).
  const auto flag = [&](const char* key, bool& out, std::optional<bool> absent = std::nullopt) -> bool {
    if (!value->contains(key)) {
      if (absent) out = *absent;
      return true;
    }
    if (!(*value)[key].is_boolean()) return false;
    out = (*value)[key].get<bool>();
    return true;
  };
  DictationSettings settings;
  if (!value->is_object() || !flag("enabled", settings.enabled) ||
      !flag("onboardingComplete", settings.onboarding_complete) || !flag("autoInsert", settings.auto_insert, false) ||
      !flag("keepClipboard", settings.keep_clipboard) || !flag("learnCorrections", settings.learn_corrections)) {
    core::log::warn(kTarget,
                    "Dictation: stored settings unreadable (expected an object with boolean flags); using defaults");
    return {};
  }
  return settings;
}

}  // namespace dictation::settings
