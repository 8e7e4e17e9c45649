#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>

#include "platform/input/desktop.h"

// The CLIPBOARD selection: owned with our own data (TARGETS, each type, INCR for large data), read from
// other owners with a time limit per type, and counted through XFixes owner-change events.
namespace platform::input::x11 {

class Clipboard {
 public:
  Clipboard(Display* display, Window window);
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Handles an event meant for the clipboard; false for any other event.
  bool handle(const XEvent& event);

  std::int64_t change_count();
  ClipboardSnapshot snapshot();
  void clear();
  void own(ClipboardSnapshot entries);
  std::optional<std::string> text();

 private:
  // Reads one target of the current owner into `out`; false when it did not arrive in time.
  bool convert(Atom target, std::string& out, Atom* type, std::chrono::steady_clock::time_point deadline);
  // Processes events until `done` says so or the deadline passes; false on time-out.
  bool wait(const std::function<bool(const XEvent&)>& done, std::chrono::steady_clock::time_point deadline);
  void serve(const XSelectionRequestEvent& request);
  void continue_incr(const XPropertyEvent& event);
  Atom atom(const char* name);

  Display* display_;
  Window window_;
  int fixes_event_ = 0;
  std::int64_t changes_ = 0;
  bool owner_ = false;
  std::vector<std::pair<Atom, std::string>> owned_;  // type -> data, in order
  struct Transfer {
    Window requestor;
    Atom property, type;
    std::string data;
    std::size_t sent = 0;
  };
  std::vector<Transfer> transfers_;  // INCR sends in progress
  std::map<std::string, Atom> atoms_;
};

}  // namespace platform::input::x11
