#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace app {
class AppHandle;
}

// The main window's application menu: the desktop's standard entries and the navigation entries, each of
// which brings the window forward and asks the page to navigate ("app-navigate").
namespace menu::app_menu {

inline constexpr const char* kNavigateEvent = "app-navigate";
inline constexpr std::string_view kNavPrefix = "nav:";

struct NavItem {
  std::string_view target;
  std::string_view label;
  std::string_view accelerator;
};

inline constexpr NavItem NAV_ITEMS[] = {{"calendar", "Calendar", "CmdOrCtrl+1"},
                                        {"notes", "Notes", "CmdOrCtrl+2"},
                                        {"tasks", "Tasks", "CmdOrCtrl+3"},
                                        {"chat", "Team Chat", "CmdOrCtrl+4"},
                                        {"inbox", "Inbox", "CmdOrCtrl+5"},
                                        {"time", "Time", "CmdOrCtrl+6"},
                                        {"settings", "Settings\u2026", "CmdOrCtrl+,"},
                                        {"new-note", "New Note", "CmdOrCtrl+N"}};

// The entry whose id this is ("nav:" and a target, exactly), or none.
std::optional<NavItem> nav_target(std::string_view id);
platform::shell::MenuItem nav_item(app::AppHandle& app, const NavItem& item);

std::vector<platform::shell::MenuItem> build(app::AppHandle& app);
// How a navigation entry brings the main window forward (the tray's focus, set at start).
void set_focus_main_window(std::function<void(app::AppHandle&)> focus);
void handle_event(app::AppHandle& app, const std::string& item_id);

}  // namespace menu::app_menu
