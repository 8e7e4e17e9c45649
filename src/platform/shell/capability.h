#pragma once

#include <string_view>

// What pages may call: the compiled capability "main" for the windows "main" and "dictation-pill".
namespace platform::shell {

bool window_in_capability(std::string_view label);
// The capability grants plug-in operation `operation` of `plugin` ("notification", "notify").
bool capability_allows(std::string_view plugin, std::string_view operation);

}  // namespace platform::shell
