#pragma once

#include <string>
#include <string_view>

namespace platform::speech {

// The language part of a locale identifier, lower case: "en-GB", "en_US.UTF-8" and "EN" give "en".
std::string language_of(std::string_view locale);
// The user's locale from LC_ALL, LC_MESSAGES and LANG; the C and POSIX locales are English ("en").
std::string user_locale();

}  // namespace platform::speech
