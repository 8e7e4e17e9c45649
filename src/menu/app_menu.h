#pragma once

#include "platform/shell/shell.h"

#include <string>
#include <vector>

namespace app {
class AppHandle;
}

namespace menu::app_menu {

// The application menu and its handler; its entries come with the tray and menu subsystem.
std::vector<platform::shell::MenuItem> build(app::AppHandle& app);
void handle_event(app::AppHandle& app, const std::string& item_id);

}  // namespace menu::app_menu
