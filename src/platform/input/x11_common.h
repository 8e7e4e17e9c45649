#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the X11 desktop and the X11 key source share.
namespace platform::input::x11 {

// Errors on a watched display are recorded instead of reaching the process's other handler (GTK's).
void watch_errors(Display* display);
void unwatch_errors(Display* display);
// Waits for the server to have handled every request so far; the error code of the last failed one, or 0.
int sync_error(Display* display);

// The desktop offers what listening, reading fields and posting keystrokes need: XTEST, XInput 2 and an
// accessibility bus.
bool trusted(Display* display);

std::optional<unsigned long> cardinal_property(Display* display, Window window, const char* name);
// WM_CLASS as (instance, class).
std::optional<std::pair<std::string, std::string>> wm_class(Display* display, Window window);
// The top-level client window that holds `window` (the one with WM_CLASS), or None.
Window client_of(Display* display, Window window);
// Terminal emulators paste with Ctrl+Shift+V.
bool terminal_class(const std::string& wm_class);

}  // namespace platform::input::x11
