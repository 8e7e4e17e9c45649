#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "fakes/main_loop.h"

// A desktop of the test process's own: an X server and a D-Bus session (and so an accessibility bus) that
// no other test shares, a window manager that can be stopped, and the input target program
// (tests/fakes/input_target). Waiting never blocks the GLib main context: the code under test serves the
// clipboard and hears accessibility events on it.
namespace pvln::testing {

using namespace std::chrono_literals;

// Runs a tool to its end while the main context keeps running; its standard output.
inline std::string run_tool(const std::vector<std::string>& argv, const std::string& input = {}) {
  core::ProcessOptions options;
  options.pipe_stdin = !input.empty();
  auto child = core::ChildProcess::spawn(argv, options);
  if (!child) {
    ADD_FAILURE() << argv[0] << ": " << child.error();
    return {};
  }
  if (!input.empty()) {
    child->write_stdin(input);
    child->close_stdin();
  }
  std::string out;
  bool ended = run_until([&] {
    while (auto line = child->read_stdout_line(1ms)) out += *line + "\n";
    return child->try_wait().has_value();
  });
  while (auto line = child->read_stdout_line(1ms)) out += *line + "\n";
  EXPECT_TRUE(ended) << argv[0] << " did not end";
  return out;
}

// One X server and D-Bus session for the whole test process, put into its environment before anything
// opens a display or the accessibility bus.
class PrivateDesktop : public ::testing::Environment {
 public:
  // Without a bus of its own the desktop keeps the session bus it was started in (and its keyring).
  explicit PrivateDesktop(bool own_bus = true) : own_bus_(own_bus) {}
  void SetUp() override {
    auto x = core::ChildProcess::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ASSERT_TRUE(x) << x.error();
    auto number = x->read_stdout_line(20s);
    ASSERT_TRUE(number) << "Xvfb gave no display";
    xvfb_ = std::make_unique<core::ChildProcess>(std::move(*x));
    ::setenv("DISPLAY", (":" + *number).c_str(), 1);
    ::setenv("GTK_A11Y", "atspi", 1);
    ::unsetenv("NO_AT_BRIDGE");
    if (!own_bus_) return;

    auto bus = core::ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus) << bus.error();
    auto address = bus->read_stdout_line(20s);
    ASSERT_TRUE(address) << "dbus-daemon gave no address";
    bus_ = std::make_unique<core::ChildProcess>(std::move(*bus));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
  }
  void TearDown() override {
    bus_.reset();
    xvfb_.reset();
  }

 private:
  bool own_bus_;
  std::unique_ptr<core::ChildProcess> xvfb_;
  std::unique_ptr<core::ChildProcess> bus_;
};

inline std::optional<Window> root_window_property(Display* display, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<Window> out;
  if (data && count == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return out;
}

// openbox, running until destroyed; ready once it has announced itself on the root window.
class WindowManager {
 public:
  WindowManager() {
    // An earlier window manager's announcement must not pass for this one's.
    Display* display = XOpenDisplay(nullptr);
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
    XSync(display, False);
    auto wm = core::ChildProcess::spawn({"openbox", "--sm-disable"});
    if (!wm) {
      ADD_FAILURE() << wm.error();
      XCloseDisplay(display);
      return;
    }
    process_ = std::make_unique<core::ChildProcess>(std::move(*wm));
    EXPECT_TRUE(run_until([&] { return root_window_property(display, "_NET_SUPPORTING_WM_CHECK").has_value(); }))
        << "openbox did not start";
    XCloseDisplay(display);
  }

 private:
  std::unique_ptr<core::ChildProcess> process_;
};

// The input target program; see tests/fakes/input_target/input_target.cpp for what it reports.
class InputTarget {
 public:
  explicit InputTarget(std::vector<std::string> args = {}) {
    std::vector<std::string> argv{PVLN_INPUT_TARGET};
    argv.insert(argv.end(), args.begin(), args.end());
    core::ProcessOptions options;
    options.pipe_stdin = true;
    auto child = core::ChildProcess::spawn(argv, options);
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    process_ = std::make_unique<core::ChildProcess>(std::move(*child));
    auto ready = next([](const nlohmann::json& r) { return r.contains("ready"); });
    EXPECT_TRUE(ready) << "the target never got the focus: " << process_->stderr_text();
    if (ready) pid_ = (*ready)["pid"].get<int>();
  }
  ~InputTarget() {
    if (process_) process_->write_stdin("quit\n");
  }

  int pid() const { return pid_; }
  void command(const std::string& line) { process_->write_stdin(line + "\n"); }

  // The next report that `match` accepts (earlier ones are dropped), while the main context runs.
  std::optional<nlohmann::json> next(const std::function<bool(const nlohmann::json&)>& match,
                                     std::chrono::milliseconds limit = 15s) {
    std::optional<nlohmann::json> found;
    if (!process_) return found;
    run_until(
        [&] {
          while (auto line = process_->read_stdout_line(1ms)) {
            auto report = nlohmann::json::parse(*line, nullptr, false);
            if (!report.is_discarded() && match(report)) {
              found = report;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  // The text an entry reports next.
  std::optional<std::string> next_text(const std::string& entry, const std::string& text) {
    auto report =
        next([&](const nlohmann::json& r) { return r.value("changed", "") == entry && r.value("text", "") == text; });
    if (!report) return std::nullopt;
    return (*report)["text"].get<std::string>();
  }

 private:
  std::unique_ptr<core::ChildProcess> process_;
  int pid_ = 0;
};

}  // namespace pvln::testing
