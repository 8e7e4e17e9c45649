#pragma once

#include "platform/shell/shell.h"

#include <memory>

namespace platform::shell {

struct AssetTable;

// The desktop back end: GTK 3 windows with WebKitGTK pages served from the embedded interface under
// app://localhost, AppIndicator tray, libnotify, GTK dialogs and clipboard, XDG autostart. Null when no
// display can be opened. Create it and call run() on the same thread, which becomes the main thread.
std::unique_ptr<Shell> make_gtk_shell();
// The same with another asset table (tests serve pages of their own).
std::unique_ptr<Shell> make_gtk_shell(const AssetTable& assets);

}  // namespace platform::shell
