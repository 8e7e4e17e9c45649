/*
 * Helpers for working with an X display: error capture, window lookups and a check of the needed
 * extensions. Xlib has one error handler per process, so on_error() sorts errors by display: for a
 * watched one it stores the code until sync_error() collects it, and for others it calls the
 * handler that was there before. A caller watches a display, makes requests, then calls
 * sync_error() to learn whether one failed.
 */
#include "platform/input/x11_common.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>

#include <map>
#include <mutex>
#include <utility>

#include "core/text.h"

namespace platform::input::x11 {
namespace {

std::mutex g_errors_mutex;
std::map<Display*, int> g_errors;  // watched displays and their last error code
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_errors_mutex);
    auto found = g_errors.find(display);
    if (found != g_errors.end()) {
      found->second = event->error_code;
      // Returning here keeps the error from Xlib's default handler, which would end the process.
      return 0;
    }
  }
  // The lock is released by now, so the earlier handler may itself call into this code.
  return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

void watch_errors(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  g_errors[display] = 0;
  // Installed once: a second call would return on_error itself as the previous handler, and an
  // error on an unwatched display would then recurse without end.
  if (!g_installed) {
    g_previous = XSetErrorHandler(on_error);
    g_installed = true;
  }
}

void unwatch_errors(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  g_errors.erase(display);
}

int sync_error(Display* display) {
  // Must come before the lock: on_error() runs inside XSync and takes the same mutex, so holding
  // it here would deadlock.
  XSync(display, False);
  std::lock_guard lock(g_errors_mutex);
  // Reading resets the code, so the next call reports only later errors.
  return std::exchange(g_errors[display], 0);
}

bool trusted(Display* display) {
  int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int xi_major = 2, xi_minor = 0;
  if (XIQueryVersion(display, &xi_major, &xi_minor) != Success) return false;
  static std::once_flag init;
  // AT-SPI is set up once per process, by the first call that gets this far. The 200 ms limit
  // keeps an application that does not answer from blocking a call for long.
  std::call_once(init, [] {
    atspi_init();
    atspi_set_timeout(200, -1);
  });
  return atspi_get_a11y_bus() != nullptr;
}

std::optional<unsigned long> cardinal_property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, name, False);
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

std::optional<std::pair<std::string, std::string>> wm_class(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

Window client_of(Display* display, Window window) {
  Window current = window;
  // Climbs from the window towards the root and stops at the first one with WM_CLASS. If the
  // window just below the root has none either, `current` stays there for the search among its
  // children. The depth limit bounds the number of server requests.
  for (int depth = 0; current != None && depth < 64; ++depth) {
    if (wm_class(display, current)) return current;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    current = parent;
  }
  // A window manager's frame: the client is a child that carries WM_CLASS.
  Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  Window found = None;
  if (current != None && XQueryTree(display, current, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && found == None; ++i)
      if (wm_class(display, children[i])) found = children[i];
    if (children) XFree(children);
  }
  return found;
}

bool terminal_class(const std::string& name) {
  static const char* const kTerminals[] = {
      "xterm",      "uxterm",    "urxvt",       "rxvt",          "gnome-terminal", "gnome-terminal-server",
      "konsole",    "alacritty", "kitty",       "terminator",    "tilix",          "xfce4-terminal",
      "lxterminal", "st",        "st-256color", "mate-terminal", "qterminal",      "terminology",
      "wezterm",    "foot",      "sakura",      "guake",         "tilda",          "yakuake"};
  // Whole names are compared without regard to case: "XTerm" matches "xterm", but "xterm-dev" does
  // not.
  const std::string lower = core::text::ascii_lower(name);
  for (const char* t : kTerminals)
    if (lower == t) return true;
  return false;
}

}  // namespace platform::input::x11
