/*
 * Stands in for the platform shell so that an AppHandle can be built without a window system. It
 * keeps no state: handlers and listeners are dropped, so no event or invoke reaches them, and
 * queries go on reporting nothing even after a create call has succeeded. Calls that take a
 * completion callback run it before they return, so code waiting for a result is not left hanging.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace app::testing {

// A shell that does nothing: for tests that need an AppHandle but never reach a window.
class StubShell : public platform::shell::Shell {
 public:
  using Json = core::Json;
  int run() override { return 0; }
  // Runs the task inside the call, on the calling thread, so a caller must not hold a lock that
  // the task also takes. This agrees with on_main_thread, which is true on whichever thread asks.
  void post(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override {}

  void set_invoke_handler(platform::shell::InvokeHandler) override {}
  void set_window_event_handler(std::function<void(platform::shell::WindowEvent&)>) override {}
  void set_run_event_handler(std::function<void(platform::shell::RunEvent&)>) override {}
  void emit(const std::string&, const Json&) override {}
  void emit_to(const std::string&, const std::string&, const Json&) override {}
  // Each listener gets the same id, 0, so ids cannot tell listeners apart; unlisten ignores them
  // anyway.
  std::uint64_t listen(const std::string&, std::function<void(const Json&)>) override { return 0; }
  void unlisten(std::uint64_t) override {}

  // Reports success without recording the label, so has_window stays false and window_labels empty
  // afterwards.
  std::expected<void, std::string> create_window(const platform::shell::WindowOptions&) override { return {}; }
  bool has_window(const std::string&) const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  void show_window(const std::string&) override {}
  void hide_window(const std::string&) override {}
  void focus_window(const std::string&) override {}
  void unminimize_window(const std::string&) override {}
  void close_window(const std::string&) override {}
  bool is_window_visible(const std::string&) const override { return false; }
  void set_window_position(const std::string&, int, int) override {}
  void set_window_size(const std::string&, int, int) override {}
  std::expected<void, std::string> eval(const std::string&, const std::string&) override { return {}; }

  // As with windows, an empty expected means success, yet has_webview still answers false.
  std::expected<void, std::string> create_webview(const std::string&, const std::string&, const std::string&,
                                                  const platform::shell::Bounds&) override {
    return {};
  }
  bool has_webview(const std::string&) const override { return false; }
  void set_webview_bounds(const std::string&, const platform::shell::Bounds&) override {}
  void show_webview(const std::string&) override {}
  void hide_webview(const std::string&) override {}
  void focus_webview(const std::string&) override {}
  void load_webview_url(const std::string&, const std::string&) override {}
  std::expected<void, std::string> eval_webview(const std::string&, const std::string&) override { return {}; }
  void set_webview_title_handler(const std::string&, std::function<void(const std::string&)>) override {}
  void clear_webview_data(const std::string&) override {}

  std::expected<void, std::string> create_tray(const platform::shell::TrayOptions&) override { return {}; }
  std::expected<void, std::string> set_tray_menu(const std::string&,
                                                 const std::vector<platform::shell::MenuItem>&) override {
    return {};
  }
  void set_tray_tooltip(const std::string&, const std::string&) override {}
  void set_tray_icon(const std::string&, const std::string&) override {}
  void set_app_menu(const std::vector<platform::shell::MenuItem>&, platform::shell::MenuHandler) override {}

  void file_dialog(const platform::shell::FileDialogOptions&,
                   std::function<void(platform::shell::FileDialogResult)> done) override {
    // Answers at once with no result, so code under test takes its path for a dialog that yields
    // no file.
    done(std::nullopt);
  }
  // The callback gets 0 whatever buttons the options describe.
  void message_dialog(const platform::shell::MessageDialogOptions&, std::function<void(int)> done) override { done(0); }

  std::expected<void, std::string> show_notification(const platform::shell::Notification&) override { return {}; }
  std::expected<void, std::string> set_clipboard_text(const std::string&) override { return {}; }
  // An empty optional reports that there is no text, even right after set_clipboard_text has
  // succeeded.
  void clipboard_text(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  std::expected<void, std::string> set_autostart(bool) override { return {}; }
  bool autostart_enabled() const override { return false; }
  void relaunch() override {}

  void register_plugin(const std::string&) override {}
  std::vector<std::string> plugins() const override { return {}; }
};

}  // namespace app::testing
