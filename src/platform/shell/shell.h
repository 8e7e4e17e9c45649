#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

// The desktop shell: windows and child web views, the command/event bridge, tray and menus, dialogs,
// notifications, clipboard, launch at login. Back ends: GTK+WebKitGTK (desktop) and headless HTTP (tests,
// machines without a display). All methods may be called from any thread unless noted; back ends marshal
// to their main thread.
namespace platform::shell {

using core::Json;

// One call from a page. `respond` must be called exactly once, from any thread.
struct Invoke {
  std::string command;
  Json args = Json::object();
  std::string window;  // label of the calling window
  std::function<void(std::expected<Json, std::string>)> respond;
};
// Called on the main thread for every call that is not a "plugin:" call.
using InvokeHandler = std::function<void(Invoke)>;

struct WindowOptions {
  std::string label;
  std::string url = "/";  // a path of the embedded interface, or an absolute http(s) URL
  std::string title = "parvolen log";
  int width = 1100;
  int height = 700;
  int min_width = 0;
  int min_height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
};

// A monitor in physical pixels, origin at the top left of the whole desktop, with its scale factor.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};

struct Bounds {  // CSS pixels, relative to the parent window's content
  double x = 0, y = 0, width = 0, height = 0;
};

// A child web view for remote pages. Every such view, and every remote window, shares one persistent web
// data store of its own (cookies, web storage); the application's own views keep theirs, so a remote page
// never reaches the app scheme or the bridge. Handlers run on the main thread.
struct ChildViewOptions {
  std::string parent;
  std::string label;
  std::string url;  // http(s) or about:
  Bounds bounds;
  std::vector<std::string> init_scripts;                  // main frame only, at document start, in this order
  std::string user_agent;                                 // empty: the engine's own
  std::optional<std::array<std::uint8_t, 4>> background;  // red, green, blue, alpha
  // Called when a page started (finished = false) and finished loading.
  std::function<void(const std::string& url, bool finished)> on_page_load;
  // Asked before each navigation of the view, its frames' included (the engine does not say which frame a
  // navigation is for); false refuses it. None allows every navigation.
  std::function<bool(const std::string& url)> on_navigation;
  // A page's request for a new window; the request itself is always refused.
  std::function<void(const std::string& url)> on_new_window;
  std::function<void(const std::string& title)> on_title;
};

// A top-level window that shows a remote page, in the remote pages' web data store.
struct RemoteWindowOptions {
  std::string label;
  std::string title;
  int width = 480;
  int height = 720;
  std::string url;
  std::string user_agent;
  std::function<bool(const std::string& url)> on_navigation;  // as for child views
  std::function<void()> on_destroyed;                         // main thread, once
};

// The JSON text of a script's result, or why it could not be had.
using EvalDone = std::function<void(std::expected<std::string, std::string>)>;

enum class WindowEventKind { close_requested, destroyed, focused, blurred, resized, moved };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // For close_requested: set to true to keep the window (it is then usually hidden by the handler).
  bool* prevent_close = nullptr;
};

enum class RunEventKind { ready, exit_requested, exit, reopen };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  bool* prevent_exit = nullptr;  // exit_requested only
};

struct MenuItem {
  // A standard entry is carried out by the shell itself (its `role`), never by the menu's handler.
  enum class Kind { normal, check, separator, submenu, standard };
  Kind kind = Kind::normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+N"
  std::vector<MenuItem> items;             // submenu entries
  // For standard entries: "about", "hide", "quit", "close_window", "undo", "redo", "cut", "copy", "paste",
  // "select_all", "full_screen", "minimize", "maximize".
  std::string role;
};
using MenuHandler = std::function<void(const std::string& item_id)>;

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::string icon_name;  // themed icon name or a path
  std::vector<MenuItem> menu;
  MenuHandler on_menu;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogOptions {
  enum class Kind { open_file, open_folder, save_file };
  Kind kind = Kind::open_file;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;
};
// nullopt: the user cancelled.
using FileDialogResult = std::optional<std::vector<std::string>>;

struct MessageDialogOptions {
  std::string title;
  std::string message;
  enum class Kind { info, warning, error } kind = Kind::info;
  std::vector<std::string> buttons = {"OK"};
};

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> icon;
  std::optional<std::string> sound;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // --- loop (run() owns the calling thread, which becomes the main thread) ---
  virtual int run() = 0;
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  virtual void request_exit(int code) = 0;  // runs exit_requested, then exit, then run() returns code

  // --- bridge ---
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_window_event_handler(std::function<void(WindowEvent&)> handler) = 0;
  virtual void set_run_event_handler(std::function<void(RunEvent&)> handler) = 0;
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void emit_to(const std::string& window, const std::string& event, const Json& payload) = 0;
  // Core-side listener for events emitted by the core or by pages; returns an id for unlisten().
  virtual std::uint64_t listen(const std::string& event, std::function<void(const Json&)> handler) = 0;
  virtual void unlisten(std::uint64_t id) = 0;

  // --- windows ---
  virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void close_window(const std::string& label) = 0;
  virtual bool is_window_visible(const std::string& label) const = 0;
  virtual void set_window_position(const std::string& label, int x, int y) = 0;
  virtual void set_window_size(const std::string& label, int width, int height) = 0;
  virtual std::expected<void, std::string> eval(const std::string& label, const std::string& script) = 0;

  // --- child web views inside a window ---
  virtual std::expected<void, std::string> create_webview(const std::string& parent, const std::string& label,
                                                          const std::string& url, const Bounds& bounds) = 0;
  virtual bool has_webview(const std::string& label) const = 0;
  virtual void set_webview_bounds(const std::string& label, const Bounds& bounds) = 0;
  virtual void show_webview(const std::string& label) = 0;
  virtual void hide_webview(const std::string& label) = 0;
  virtual void focus_webview(const std::string& label) = 0;
  virtual void load_webview_url(const std::string& label, const std::string& url) = 0;
  virtual std::expected<void, std::string> eval_webview(const std::string& label, const std::string& script) = 0;
  virtual void set_webview_title_handler(const std::string& label,
                                         std::function<void(const std::string& title)> handler) = 0;
  virtual void clear_webview_data(const std::string& label) = 0;

  // --- remote pages: child views with handlers, remote windows (defaults: a shell without them) ---
  virtual std::expected<void, std::string> create_child_view(const ChildViewOptions&) {
    return std::unexpected(std::string("this shell has no remote web views"));
  }
  virtual std::expected<void, std::string> close_webview(const std::string& label) {
    return std::unexpected("webview not found: " + label);
  }
  virtual std::optional<std::string> webview_url(const std::string&) const { return std::nullopt; }
  // A child view's bounds; for a window's label, its own page's (logical pixels).
  virtual std::optional<Bounds> webview_bounds(const std::string&) const { return std::nullopt; }
  // `done` runs once, on the main thread.
  virtual void eval_webview_result(const std::string& label, const std::string&, EvalDone done) {
    done(std::unexpected("webview not found: " + label));
  }
  // Clears cookies, web storage and caches of the remote pages' data store, with or without a view.
  virtual std::expected<void, std::string> clear_remote_web_data() {
    return std::unexpected(std::string("this shell has no remote web views"));
  }
  virtual std::expected<void, std::string> create_remote_window(const RemoteWindowOptions&) {
    return std::unexpected(std::string("this shell has no remote windows"));
  }
  // Inner size in physical pixels, and the scale factor.
  virtual std::optional<std::pair<int, int>> window_inner_size(const std::string&) const { return std::nullopt; }
  virtual std::optional<double> window_scale_factor(const std::string&) const { return std::nullopt; }
  // The monitor the window is on (for a window never shown: where the shell would first place it).
  virtual std::optional<Monitor> window_monitor(const std::string&) const { return std::nullopt; }
  // With `ignore`, pointer events pass through the window to whatever lies below it.
  virtual void set_window_ignore_cursor_events(const std::string&, bool) {}
  // The application's badge count; none removes it.
  virtual void set_badge_count(std::optional<std::int64_t>) {}

  // --- tray and menus ---
  virtual std::expected<void, std::string> create_tray(const TrayOptions& options) = 0;
  virtual std::expected<void, std::string> set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) = 0;
  virtual void set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;
  // Another image for the item (a themed icon name or a path), as TrayOptions::icon_name.
  virtual void set_tray_icon(const std::string& id, const std::string& icon_name) = 0;
  virtual void set_app_menu(const std::vector<MenuItem>& menu, MenuHandler handler) = 0;

  // --- dialogs (the callback runs on the main thread) ---
  virtual void file_dialog(const FileDialogOptions& options, std::function<void(FileDialogResult)> done) = 0;
  virtual void message_dialog(const MessageDialogOptions& options, std::function<void(int button)> done) = 0;

  // --- notifications, clipboard, launch at login, relaunch ---
  virtual std::expected<void, std::string> show_notification(const Notification& notification) = 0;
  virtual std::expected<void, std::string> set_clipboard_text(const std::string& text) = 0;
  virtual void clipboard_text(std::function<void(std::optional<std::string>)> done) = 0;
  virtual std::expected<void, std::string> set_autostart(bool enabled) = 0;
  virtual bool autostart_enabled() const = 0;
  virtual void relaunch() = 0;

  // Names of the registered plug-ins in registration order (diagnostics and tests).
  virtual void register_plugin(const std::string& name) = 0;
  virtual std::vector<std::string> plugins() const = 0;
};

// The blocking form of file_dialog() for callers off the main thread (command bodies on the runtime);
// on the main thread it would wait for itself, so there it answers "cancelled" at once.
inline FileDialogResult file_dialog_blocking(Shell& shell, const FileDialogOptions& options) {
  if (shell.on_main_thread()) return std::nullopt;
  auto answer = std::make_shared<std::promise<FileDialogResult>>();
  auto result = answer->get_future();
  shell.file_dialog(options, [answer](FileDialogResult chosen) { answer->set_value(std::move(chosen)); });
  return result.get();
}

}  // namespace platform::shell
