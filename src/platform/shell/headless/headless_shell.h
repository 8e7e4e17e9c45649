#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/shell/assets.h"
#include "platform/shell/headless/event_streams.h"
#include "platform/shell/headless/requests.h"
#include "platform/shell/headless/uploads.h"
#include "platform/shell/shell_base.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

// The shell for tests and machines without a display: no windows are drawn, every shell operation is
// recorded (GET /ipc/shell), dialogs are answered from scripted answers (POST /ipc/shell, else cancelled),
// and pages reach the core over HTTP on 127.0.0.1 — any browser can show the interface.
namespace platform::shell::headless {

class ConnectionServer;

struct Options {
  int port = 0;                                   // 0: any free port
  std::string token;                              // empty: a random one
  std::optional<std::filesystem::path> url_file;  // where the page URL is written (0600)
  const AssetTable* assets = nullptr;             // null: the embedded interface
  std::chrono::milliseconds keep_alive{15'000};   // comment lines on idle event streams
  // What one local client can hold: connections that have shown the token (each a thread), open event streams
  // among them, and the time a request may take to arrive; connections without the token (a thread each
  // among a few), and ones whose head is still arriving (no thread, a short time for it).
  std::size_t max_connections = 512;
  std::size_t max_event_streams = 256;
  std::chrono::milliseconds request_deadline{10'000};
  std::size_t max_connections_without_token = 16;
  std::size_t max_arriving_heads = 256;
  std::chrono::milliseconds head_deadline{3'000};
  // How long a kept-alive connection is said to wait for its next request (it waits twice as long).
  std::chrono::seconds connection_keep_alive{5};
  // Where files handed over by a page are kept while the shell runs (empty: the temporary directory), and
  // the largest one: the import's own bound.
  std::filesystem::path upload_parent;
  std::uint64_t max_upload_bytes = 20ull << 30;
};
// PARVOLEN_HEADLESS_PORT, PARVOLEN_HEADLESS_TOKEN, and the URL file in the runtime folder.
Options options_from_env();

class HeadlessShell final : public ShellBase {
 public:
  // Binds the server at once (so the URL is known) and serves from a thread of its own; calls that reach
  // the core wait until run() works the queue. Throws std::runtime_error when the port cannot be bound.
  explicit HeadlessShell(Options options);
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string url() const;  // http://127.0.0.1:PORT/?token=T
  Json recorded_state() const;
  // What POST /ipc/shell does.
  void apply_script(Script script);

#include "platform/shell/back_end_calls.inc"

 private:
  void schedule_drain();
  void drain();

  struct Window {
    WindowOptions options;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool ignore_cursor_events = false;
    std::vector<std::string> scripts;  // evaluated, in order
    std::string user_agent;            // remote windows only
    RemoteWindowOptions remote;        // handlers of a remote window
    bool is_remote = false;
    std::vector<Json> navigations;  // remote windows: {"url", "allowed"}
  };
  struct Webview {
    std::string parent;
    std::string url;
    Bounds bounds;
    bool visible = true;
    bool focused = false;
    int data_cleared = 0;
    std::vector<std::string> scripts;
    std::function<void(const std::string&)> on_title;
    ChildViewOptions options;  // a remote child view's settings and handlers
    bool is_remote = false;
    std::vector<Json> navigations;         // {"url", "allowed"}
    std::vector<std::string> new_windows;  // refused, in order
    std::deque<std::string> eval_answers;  // scripted results of the next evaluations
  };
  void apply_page_event(const PageEvent& event);
  struct Tray {
    TrayOptions options;
  };

  void start_server();
  void route(const httplib::Request& request, httplib::Response& response);
  bool admit(const httplib::Request& request, httplib::Response& response);
  void serve_invoke(std::string_view body, httplib::Response& response);
  void serve_emit(std::string_view body, httplib::Response& response);
  void serve_events(const httplib::Request& request, httplib::Response& response);
  void serve_page(const httplib::Request& request, httplib::Response& response);
  void serve_upload(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
  void write_url_file() const;

  void deliver_impl(const std::optional<std::string>& window, const std::string& event, std::uint64_t id,
                    const Json& payload) override;
  void window_event(const std::string& label, WindowEventKind kind);
  void run_event(RunEventKind kind, int code);

  Options options_;
  const AssetTable& assets_;
  std::string token_;
  int port_ = 0;

  // main loop
  mutable std::mutex loop_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_pending_ = false;
  GMainLoop* loop_ = nullptr;
  std::thread::id main_thread_;
  bool loop_running_ = false;
  std::optional<int> exit_code_;
  std::atomic<bool> closing_{false};

  // recorded state
  mutable std::mutex state_mutex_;
  std::map<std::string, Window> windows_;
  std::map<std::string, Webview> webviews_;
  std::map<std::string, Tray> trays_;
  std::vector<MenuItem> app_menu_;
  MenuHandler app_menu_handler_;
  std::vector<Notification> notifications_;
  std::optional<std::string> clipboard_;
  std::optional<Monitor> monitor_;  // scripted; none until a test gives one
  Json dialogs_ = Json::array();
  std::deque<FileDialogResult> file_answers_;
  std::deque<int> message_answers_;
  bool autostart_ = false;
  std::optional<std::int64_t> badge_;
  int remote_data_cleared_ = 0;
  int relaunches_ = 0;

  Uploads uploads_;
  EventStreams streams_;
  std::unique_ptr<ConnectionServer> server_;
  std::thread server_thread_;  // last: stops before what it uses
};

}  // namespace platform::shell::headless
