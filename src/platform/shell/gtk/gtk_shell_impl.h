#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/assets.h"
#include "platform/shell/shell_base.h"

namespace platform::shell::media {
class MediaServer;
}

namespace platform::shell::gtk {

inline constexpr const char* kLogTarget = "app_lib::shell";

using Task = std::function<void()>;
using Reply = std::function<void(std::expected<Json, std::string>)>;

// One thread for calls that may block on D-Bus (notifications) when the caller is the main thread.
class BackgroundQueue {
 public:
  BackgroundQueue();
  ~BackgroundQueue();
  void push(Task task);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after the queue exists, joined before it goes
};

class GtkShell;

// Draws the view with the accelerated compositor only while the screen has a compositing manager, and
// follows the screen when one starts or stops.
void follow_compositing(WebKitWebView* view);

struct WindowRec {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  int x = 0, y = 0, width = 0, height = 0;
  bool drag_inside = false;                         // files hover over the page
  bool ignores_cursor = false;                      // an empty input shape lets clicks through
  std::optional<std::pair<int, int>> move_on_show;  // a position asked for while the window was hidden
};

struct ChildRec {
  GtkShell* shell = nullptr;
  std::string label;
  std::string parent;
  WebKitWebView* view = nullptr;
  std::function<void(const std::string&)> on_title;
  ChildViewOptions options;  // handlers of a remote child view
  std::uint64_t generation = 0;
  Bounds bounds;  // where the window's overlay lays it, possibly left of or above the window
};

struct RemoteWindowRec {
  GtkShell* shell = nullptr;
  RemoteWindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct TrayRec {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  MenuHandler on_menu;
};

// What other threads may ask about windows without waiting for the main thread.
struct WindowState {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  std::string title;
  int width = 0, height = 0;
  int page_width = 0, page_height = 0;  // the window's own web view, below its menu bar
  double scale = 1.0;
  std::optional<Monitor> monitor;
};

class GtkShell final : public ShellBase {
 public:
  explicit GtkShell(const AssetTable& assets);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

#include "platform/shell/back_end_calls.inc"

  // --- used by the GTK signal handlers (main thread) ---
  void on_page_message(WindowRec& window, const std::string& text);
  bool on_delete(WindowRec& window);
  void on_destroyed(WindowRec& window);
  void on_active_changed(WindowRec& window, bool active);
  void on_configure(WindowRec& window, int x, int y, int width, int height);
  void on_window_state(WindowRec& window, GdkWindowState state);
  void on_child_destroyed(ChildRec& child);
  bool child_position(GtkWidget* widget, GdkRectangle& allocation) const;
  void on_page_allocated(WindowRec& window, int width, int height);
  void on_remote_window_destroyed(RemoteWindowRec& window);
  void remember_url(const std::string& label, const char* uri);
  bool close_remote_window(const std::string& label);
  void on_drag_enter(WindowRec& window);
  void on_drag_leave(WindowRec& window);
  void on_drop(WindowRec& window, std::vector<std::string> paths, int x, int y);
  void on_theme_changed();
  const AssetTable& assets() const { return assets_; }
  const std::string& media_origin() const;

 private:
  void on_main(Task task);
  void fire_window_event(const std::string& label, WindowEventKind kind, bool* prevent = nullptr);
  void build_window(const WindowOptions& options);
  WebKitWebView* make_app_view(WindowRec& window, bool transparent);
  void attach_app_menu(WindowRec& window);
  void perform_role(const std::string& role);
  void deliver_impl(const std::optional<std::string>& window, const std::string& event, std::uint64_t id,
                    const Json& payload) override;
  void evaluate(WebKitWebView* view, const std::string& script);
  void reply_to_page(const std::string& label, const std::string& page, std::int64_t id,
                     const std::expected<Json, std::string>& result);
  void handle_plugin(const std::string& label, const std::string& command, const Json& args, Reply reply);
  void exit_now(int code);
  void set_state(const std::string& label, const std::function<void(WindowState&)>& change);
  std::string theme() const;
  WebKitWebContext* module_context();
  // Child views are laid over the window's page at their bounds, negative positions included.
  void position_children(WindowRec& window);
  // Runs `task` once no clearing of the remote pages' store is under way.
  void when_store_cleared(Task task);
  void store_cleared();
  WindowRec* window(const std::string& label);
  ChildRec* child(const std::string& label);

  const AssetTable& assets_;
  std::thread::id main_thread_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::atomic<bool> exiting_{false};
  std::atomic<bool> relaunch_{false};
  int exit_code_ = 0;

  // main thread only
  WebKitWebContext* app_context_ = nullptr;
  WebKitWebContext* module_context_ = nullptr;
  // The store clears itself in the background; a remote page opened meanwhile would still be sent the
  // cookies of the session that is being ended, so it opens once the clearing is done.
  int clears_running_ = 0;
  std::vector<Task> after_clear_;
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;
  std::map<std::string, std::unique_ptr<ChildRec>> children_;
  std::map<std::string, std::unique_ptr<RemoteWindowRec>> remote_windows_;
  std::map<std::string, std::unique_ptr<TrayRec>> trays_;
  std::vector<MenuItem> app_menu_;
  MenuHandler app_menu_handler_;
  gulong theme_handlers_[2] = {0, 0};

  // any thread, under mutex_
  mutable std::mutex mutex_;
  std::map<std::string, WindowState> states_;
  std::set<std::string> webview_labels_;
  std::map<std::string, std::string> webview_urls_;
  std::map<std::string, Bounds> webview_bounds_;
  // A label closed and made again before the main thread destroyed the old view belongs to the new one.
  std::map<std::string, std::uint64_t> webview_generation_;
  std::uint64_t next_generation_ = 1;
  std::set<std::string> tray_ids_;

  BackgroundQueue background_;
  std::unique_ptr<media::MediaServer> media_server_;  // the players' loopback address; answers on its own threads
};

}  // namespace platform::shell::gtk
