#pragma once

#include "platform/shell/capability.h"

#include <string_view>

// The desktop shell grants the capability to pages of the application's own origin only.
namespace platform::shell::gtk {

inline constexpr std::string_view kAppOrigin = "app://localhost";

// A page of the embedded interface (not a remote page, not a child web view's page).
bool is_app_origin(std::string_view uri);

}  // namespace platform::shell::gtk
