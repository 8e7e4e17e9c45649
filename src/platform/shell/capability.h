#pragma once

#include <expected>
#include <string>
#include <string_view>

// What pages may call: the compiled capability "main" for the windows "main" and "dictation-pill".
namespace platform::shell {

bool window_in_capability(std::string_view label);
// Whether a page of window `label` may call `command` at all (an application command or a plug-in's): both
// shells ask before the call goes anywhere. The refusal is its text, "`cmd` is not allowed in window
// \"label\"", and a warning in the log.
std::expected<void, std::string> window_may_call(std::string_view command, std::string_view label);
// The capability grants plug-in operation `operation` of `plugin` ("notification", "notify").
bool capability_allows(std::string_view plugin, std::string_view operation);

}  // namespace platform::shell
