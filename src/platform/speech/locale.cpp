/*
 * Cuts locale identifiers down to the language, and finds the user's locale in the environment.
 */
#include "platform/speech/locale.h"

#include <cstdlib>

#include "core/text.h"

namespace platform::speech {

std::string language_of(std::string_view locale) {
  const std::size_t end = locale.find_first_of("-_.@");
  // Without a separator `end` is npos and substr keeps the whole text.
  return core::text::ascii_lower(locale.substr(0, end));
}

std::string user_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next one decides.
    if (!value || !*value) continue;
    const std::string_view v(value);
    if (v == "C" || v == "POSIX" || v.starts_with("C.")) return "en";
    // "de_DE.UTF-8" gives "de_DE": the region stays, the encoding and modifier go.
    return std::string(v.substr(0, v.find_first_of(".@")));
  }
  return "en";
}

}  // namespace platform::speech
