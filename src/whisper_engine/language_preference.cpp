/*
 * Returns the preference from an installed source, or from the app when none is set.
 */
#include "whisper_engine/language_preference.h"

#include <mutex>

#include "app/language.h"

namespace whisper_engine {

namespace {
std::mutex g_mutex;
LanguagePreferenceSource g_source;
}  // namespace

void set_language_preference_source(LanguagePreferenceSource source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

std::optional<std::string> get_language_preference() {
  LanguagePreferenceSource source;
  {
    std::lock_guard lock(g_mutex);
    // Called on a copy after unlocking, so a source may itself replace the source.
    source = g_source;
  }
  return source ? source() : app::get_language_preference_internal();
}

}  // namespace whisper_engine
