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
  bool auto_insert = true;         // paste into the target; false leaves the text on the clipboard
  bool keep_clipboard = true;      // false brings the earlier clipboard back after a paste
  bool learn_corrections = false;  // watch the pasted text for the user's corrections
};

// The record under "settings"; the defaults when the store, the key or the value is unusable. Never fails.
DictationSettings load(app::AppHandle& app);

}  // namespace dictation::settings
