#pragma once

namespace app {
class AppHandle;
}

// The stored dictation options, as far as the rest of the application reads them.
namespace dictation::settings {

inline constexpr const char* kStoreFile = "dictation-settings.json";

struct DictationSettings {
  bool enabled = false;
  bool onboarding_complete = false;
};

// The record under "settings"; the defaults when the store, the key or the value is unusable. Never fails.
DictationSettings load(app::AppHandle& app);

}  // namespace dictation::settings
