#include "menu/app_menu.h"

namespace menu::app_menu {

std::vector<platform::shell::MenuItem> build(app::AppHandle&) { return {}; }

void handle_event(app::AppHandle&, const std::string&) {}

}  // namespace menu::app_menu
