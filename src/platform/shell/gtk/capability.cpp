/*
 * Accepts the origin only when nothing, "/", "?" or "#" follows it, so a longer host such as
 * "localhost.example" fails.
 */
#include "platform/shell/gtk/capability.h"

namespace platform::shell::gtk {

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace platform::shell::gtk
