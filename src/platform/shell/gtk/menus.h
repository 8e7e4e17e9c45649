#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

// GTK menus from the core's menu descriptions.
namespace platform::shell::gtk {

// Standard entries reach the handler as this prefix and their role; the shell carries them out.
inline constexpr std::string_view kRolePrefix = "role:";

// "CmdOrCtrl+Shift+N" -> "<Control><Shift>n"; nullopt for an accelerator GTK cannot express.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// Fills `shell` (a GtkMenu or GtkMenuBar) with the items; activating one calls `on_activate` with its id.
// `on_activate` must outlive the widgets; `accel_group` (may be null) receives the accelerators.
void fill_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, const MenuHandler* on_activate,
               GtkAccelGroup* accel_group);

}  // namespace platform::shell::gtk
