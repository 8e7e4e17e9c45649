#pragma once

#include "platform/shell/shell.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The shell's own commands ("plugin:<name>|<operation>"), answered by the shell and never by the dispatcher.
// Back-end neutral: each back end hands every such call here, with the few answers only it can give.
namespace platform::shell {

// What the window plug-in reports about the calling window.
struct WindowFacts {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  int width = 0, height = 0;
  std::string title;
  int scale_factor = 1;
  std::string theme = "light";
};

// The parts of a plug-in call a back end answers itself.
struct PluginHost {
  // Runs work that may block (store files, the notification service); unset: at once, on the calling thread.
  std::function<void(std::function<void()>)> offload;
  // nullopt: no window has that label.
  std::function<std::optional<WindowFacts>(const std::string& label)> window_facts;
  std::function<void(const std::string& label, const std::string& title)> set_window_title;
  std::optional<std::string> shell_version;
};

bool is_plugin_call(std::string_view command);
// Checks the call against the capability, then answers it through call.respond (exactly once); called on the
// thread the call arrived on, and answered there unless the host offloads it or the shell answers later
// (dialogs).
void answer_plugin_call(Shell& shell, Invoke call, const PluginHost& host);

}  // namespace platform::shell
