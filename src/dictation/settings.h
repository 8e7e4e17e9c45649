#pragma once

#include <expected>
#include <map>
#include <string>

#include "core/json.h"

namespace app {
class AppHandle;
}

// The user's dictation preferences, read afresh from their store file by everyone who needs them.
namespace dictation::settings {

inline constexpr const char* kStoreFile = "dictation-settings.json";
inline constexpr const char* kStoreKey = "settings";

enum class DictationMode { hold, toggle };
enum class SpeechEngine { automatic, apple };
enum class Cleanup { none, light, medium };
enum class Tone { natural, casual, formal };

std::string to_string(DictationMode mode);
std::string to_string(SpeechEngine engine);
std::string to_string(Cleanup cleanup);
std::string to_string(Tone tone);

inline std::string auto_language() { return "auto"; }
inline std::string default_paste_last_shortcut() { return "Alt+Shift+V"; }

// Field order is the order of the JSON object.
struct DictationSettings {
  bool enabled = false;
  std::string shortcut = "CmdRight";
  bool auto_insert = true;  // paste into the target; false leaves the text on the clipboard
  bool sound = true;
  DictationMode mode = DictationMode::hold;
  SpeechEngine engine = SpeechEngine::automatic;
  std::string language = auto_language();
  bool save_history = true;
  bool learn_corrections = false;  // watch the pasted text for the user's corrections
  bool keep_clipboard = true;      // false brings the earlier clipboard back after a paste
  bool voice_commands = true;
  Cleanup cleanup = Cleanup::light;
  std::map<std::string, Tone> styles;  // application category -> tone
  bool audio_vocabulary_boost = false;
  bool onboarding_complete = false;
  bool streaming = true;
  bool keep_mic_ready = false;
  std::string paste_last_shortcut = default_paste_last_shortcut();
  std::string edit_shortcut;

  // A shortcut that may be bound system-wide: it needs a modifier other than Shift, or is a function key.
  static bool is_safe(const std::string& shortcut);
  // The trimmed main shortcut when it is safe, else "CmdRight" (with a warning when one was given).
  static std::string effective_shortcut(const DictationSettings& settings);

  friend bool operator==(const DictationSettings&, const DictationSettings&) = default;
};

// Reads a stored or sent record; a missing optional key takes the reader's value (autoInsert false, mode
// toggle), a wrong type or an unknown enumeration text refuses the whole record with the complaint.
std::expected<DictationSettings, std::string> from_json(const core::Json& value);
core::Json to_json(const DictationSettings& settings);

// The record under "settings"; the defaults when the store, the key or the value is unusable. Never fails.
DictationSettings load(app::AppHandle& app);
std::expected<void, std::string> save(app::AppHandle& app, const DictationSettings& settings);

}  // namespace dictation::settings
