#pragma once

#include <string_view>

// What pages may call: the compiled capability "main" for the windows "main" and "dictation-pill",
// for pages of the application's own origin only.
namespace platform::shell::gtk {

inline constexpr std::string_view kAppOrigin = "app://localhost";

// A page of the embedded interface (not a remote page, not a child web view's page).
bool is_app_origin(std::string_view uri);
bool window_in_capability(std::string_view label);
// The capability grants plug-in operation `operation` of `plugin` ("notification", "notify").
bool capability_allows(std::string_view plugin, std::string_view operation);

}  // namespace platform::shell::gtk
