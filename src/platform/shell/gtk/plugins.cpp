// Plug-in operations the pages call as "plugin:<name>|<operation>": the shared answers, with the window facts
// read from GTK and the calls that may block moved off the main thread.
#include "platform/shell/gtk/gtk_shell_impl.h"
#include "platform/shell/plugin_calls.h"

#include <fmt/format.h>

namespace platform::shell::gtk {

void GtkShell::handle_plugin(const std::string& label, const std::string& command, const Json& args, Reply reply) {
  PluginHost host;
  // Store files are small and the notification service answers quickly; neither waits on the main thread.
  host.offload = [this](std::function<void()> work) { background_.push(std::move(work)); };
  host.window_facts = [this](const std::string& name) -> std::optional<WindowFacts> {
    auto* w = window(name);
    if (!w) return std::nullopt;
    WindowState state;
    {
      std::lock_guard lock(mutex_);
      state = states_[name];
    }
    return WindowFacts{state.visible,
                       state.focused,
                       state.minimized,
                       state.maximized,
                       state.width,
                       state.height,
                       gtk_window_get_title(GTK_WINDOW(w->window)) ?: "",
                       gtk_widget_get_scale_factor(w->window),
                       theme()};
  };
  host.set_window_title = [this](const std::string& name, const std::string& title) {
    if (auto* w = window(name)) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    set_state(name, [&](WindowState& s) { s.title = title; });
  };
  host.shell_version = fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                   webkit_get_micro_version());
  answer_plugin_call(*this, Invoke{command, args, label, std::move(reply)}, host);
}

}  // namespace platform::shell::gtk
