/*
 * Turns the dictation settings into a JSON record and back, keeps that record in the key-value
 * store, and decides which main shortcut may take effect. load() hands the stored value to
 * from_json(), which reads it field by field through one stored_record::Reader and refuses the
 * whole record on the first bad field; save() writes what to_json() builds. Nothing is cached
 * here, so both open the store on each call. Shortcut texts are loaded and saved unchecked;
 * is_safe() judges the main one when effective_shortcut() is asked for it.
 */
#include "dictation/settings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode_text.h"
#include "dictation/global_keys/keys.h"
#include "dictation/stored_record.h"
#include "platform/kv_store/kv_store.h"

namespace dictation::settings {
namespace {

using core::Json;
constexpr const char* kTarget = "app_lib::dictation::settings";
// Same text as the default of `shortcut` in DictationSettings; if they differed, a blank shortcut
// and a missing record would give different keys.
constexpr const char* kFallbackShortcut = "CmdRight";

// In these four tables the position is the enum value: to_string() indexes by it, and
// Reader::choice() casts the matching index back. The order must therefore follow the enums in
// settings.h. The texts are what is stored, so renaming one makes from_json() refuse records that
// hold the old text.
constexpr std::array<const char*, 2> kModes{"hold", "toggle"};
constexpr std::array<const char*, 2> kEngines{"automatic", "apple"};
constexpr std::array<const char*, 3> kCleanups{"none", "light", "medium"};
constexpr std::array<const char*, 3> kTones{"natural", "casual", "formal"};

using stored_record::json_type;
using stored_record::Need;

// The per-category tones: an object whose every value is one of kTones; one bad value leaves `out` as it was.
void read_tones(stored_record::Reader& read, const char* key, std::map<std::string, Tone>& out) {
  const Json* value = read.member(key, Need::optional);
  if (!value) return;
  if (!value->is_object()) return read.wrong(key, *value, "a map");
  std::map<std::string, Tone> tones;
  for (const auto& [category, tone] : value->items()) {
    // The complaint names `key`, not the category: {"email": "loud"} under "styles" gives "styles:
    // unknown variant `loud`". It is already set in the reader here, so a plain return is enough
    // for from_json() to fail.
    auto parsed = read.choice<Tone>(key, tone, kTones);
    if (!parsed) return;
    tones[category] = *parsed;
  }
  out = std::move(tones);
}

bool starts_with_name(std::string_view lower, std::string_view name) { return lower.starts_with(name); }

// The modifier names this check counts; the hotkey parser accepts more (lcmd, windows, cmd_left, ...).
bool is_modifier_name(const std::string& part) {
  static constexpr std::array<std::string_view, 11> kNames{"cmd", "command", "meta",   "super", "ctrl", "control",
                                                           "alt", "opt",     "option", "shift", "fn"};
  const std::string lower = core::text::ascii_lower(part);
  for (std::string_view name : kNames) {
    if (lower == name) return true;
    // One name can begin another, so a rest that does not fit only moves on to the next name:
    // "OptionLeft" meets "opt" with the rest "ionleft", then "option" with the rest "left".
    if (starts_with_name(lower, name)) {
      std::string_view rest = std::string_view(lower).substr(name.size());
      if (rest == "left" || rest == "right") return true;
    }
  }
  return false;
}

// The prefix is enough because is_safe() asks this only about parts that is_modifier_name()
// accepted.
bool is_shift_name(const std::string& part) { return core::text::ascii_lower(part).starts_with("shift"); }

// A capital F followed by digits only: "F5" passes, "F" and "Fn" do not. The size of the number is
// not checked here.
bool is_function_key(const std::string& part) {
  return part.size() >= 2 && part[0] == 'F' &&
         std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string to_string(DictationMode mode) { return kModes[static_cast<std::size_t>(mode)]; }
std::string to_string(SpeechEngine engine) { return kEngines[static_cast<std::size_t>(engine)]; }
std::string to_string(Cleanup cleanup) { return kCleanups[static_cast<std::size_t>(cleanup)]; }
std::string to_string(Tone tone) { return kTones[static_cast<std::size_t>(tone)]; }

std::expected<DictationSettings, std::string> from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json_type(value) + ", expected a record");
  DictationSettings settings;
  // A record without these two reads as the reader's values, not the defaults.
  settings.auto_insert = false;
  settings.mode = DictationMode::toggle;
  stored_record::Reader read(value);
  read.flag("enabled", settings.enabled, Need::required);
  read.text("shortcut", settings.shortcut, Need::required);
  read.flag("autoInsert", settings.auto_insert);
  read.flag("sound", settings.sound);
  read.choice("mode", settings.mode, kModes);
  read.choice("engine", settings.engine, kEngines);
  read.text("language", settings.language);
  read.flag("saveHistory", settings.save_history);
  read.flag("learnCorrections", settings.learn_corrections);
  read.flag("keepClipboard", settings.keep_clipboard);
  read.flag("voiceCommands", settings.voice_commands);
  read.choice("cleanup", settings.cleanup, kCleanups);
  read_tones(read, "styles", settings.styles);
  read.flag("audioVocabularyBoost", settings.audio_vocabulary_boost);
  read.flag("onboardingComplete", settings.onboarding_complete);
  read.flag("streaming", settings.streaming);
  read.flag("keepMicReady", settings.keep_mic_ready);
  read.text("pasteLastShortcut", settings.paste_last_shortcut);
  read.text("editShortcut", settings.edit_shortcut);
  // One check at the end is enough: reads after the first complaint do nothing, so the error names
  // the first bad field in the order above, and the half-filled settings are dropped.
  if (read.failed()) return std::unexpected(read.complaint());
  return settings;
}

// Writes each field even at its default, so a record saved here does not fall back on
// from_json()'s values for missing keys.
Json to_json(const DictationSettings& s) {
  Json styles = Json::object();
  // std::map: ascending unique keys
  for (const auto& [category, tone] : s.styles) core::append_member(styles, category, to_string(tone));
  return Json{{"enabled", s.enabled},
              {"shortcut", s.shortcut},
              {"autoInsert", s.auto_insert},
              {"sound", s.sound},
              {"mode", to_string(s.mode)},
              {"engine", to_string(s.engine)},
              {"language", s.language},
              {"saveHistory", s.save_history},
              {"learnCorrections", s.learn_corrections},
              {"keepClipboard", s.keep_clipboard},
              {"voiceCommands", s.voice_commands},
              {"cleanup", to_string(s.cleanup)},
              {"styles", styles},
              {"audioVocabularyBoost", s.audio_vocabulary_boost},
              {"onboardingComplete", s.onboarding_complete},
              {"streaming", s.streaming},
              {"keepMicReady", s.keep_mic_ready},
              {"pasteLastShortcut", s.paste_last_shortcut},
              {"editShortcut", s.edit_shortcut}};
}

DictationSettings load(app::AppHandle&) {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) {
    core::log::warn(kTarget, "Dictation: settings store unavailable; using defaults");
    return {};
  }
  auto value = (*store)->get(kStoreKey);
  // An absent key gives the struct's defaults without a warning: auto_insert true, mode hold. A
  // stored {"enabled": true, "shortcut": "F5"} differs, since from_json() then yields auto_insert
  // false and mode toggle.
  if (!value) return {};
  auto settings = from_json(*value);
  if (!settings) {
    core::log::warn(kTarget, "Dictation: stored settings unreadable ({}); using defaults", settings.error());
    return {};
  }
  return *settings;
}

std::expected<void, std::string> save(app::AppHandle&, const DictationSettings& settings) {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::unexpected("Failed to open the dictation settings store: " + store.error());
  (*store)->set(kStoreKey, to_json(settings));
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected("Failed to persist dictation settings: " + saved.error());
  // The record keeps the shortcut as given; the log shows the one that takes effect, possibly the
  // fallback.
  core::log::info(kTarget, "Dictation settings saved (enabled={}, shortcut='{}')", settings.enabled,
                  DictationSettings::effective_shortcut(settings));
  return {};
}

bool DictationSettings::is_safe(const std::string& shortcut) {
  const std::string trimmed(core::unicode::trim(shortcut));
  if (trimmed.empty() || !global_keys::Hotkey::from_str(trimmed)) return false;
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = trimmed.find('+', start);
    // On the last part `plus` is npos, and substr() cuts the huge count at the end of the text.
    // "Ctrl + A" gives "Ctrl" and "A".
    parts.emplace_back(core::unicode::trim(std::string_view(trimmed).substr(start, plus - start)));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  const bool all_modifiers = std::all_of(parts.begin(), parts.end(), is_modifier_name);
  const bool some_non_shift_modifier = std::any_of(
      parts.begin(), parts.end(), [](const std::string& p) { return is_modifier_name(p) && !is_shift_name(p); });
  // Modifiers alone: "CmdRight" and "Ctrl+Shift" pass this test, "Shift" does not.
  if (all_modifiers) return some_non_shift_modifier;
  if (some_non_shift_modifier) return true;
  // With no modifier but Shift left, each part must be a function key: "F5" passes, "A" and
  // "Shift+F5" do not.
  return std::all_of(parts.begin(), parts.end(), is_function_key);
}

std::string DictationSettings::effective_shortcut(const DictationSettings& settings) {
  const std::string trimmed(core::unicode::trim(settings.shortcut));
  if (trimmed.empty()) return kFallbackShortcut;
  if (is_safe(trimmed)) return trimmed;
  core::log::warn(kTarget, "Dictation: refusing unsafe shortcut '{}' (needs Cmd, Ctrl or Alt); using '{}'", trimmed,
                  kFallbackShortcut);
  return kFallbackShortcut;
}

}  // namespace dictation::settings
