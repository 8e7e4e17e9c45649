#include "platform/shell/gtk/gtk_shell.h"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/gtk/bridge_script.h"
#include "platform/shell/gtk/capability.h"
#include "platform/shell/gtk/gtk_shell_impl.h"
#include "platform/shell/gtk/menus.h"
#include "platform/shell/media_server.h"

namespace platform::shell::gtk {
namespace {

// Every window and the About dialog carry the icon the interface draws; without one the dialog shows a
// missing-image sign and the window manager a generic icon.
void set_default_icon(const AssetTable& assets) {
  const auto asset = find(assets, "/parvolen-icon.png");
  const auto bytes = asset ? decompress(*asset) : std::nullopt;
  // A missing entry and one that does not decompress both end here silently; bytes that are
  // present but form no readable image are logged below.
  if (!bytes) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool read =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  // The loader is closed even after a failed write, since GdkPixbufLoader has to be closed before
  // its last reference goes. Closing also tells whether the image data was complete.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (GdkPixbuf* icon = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
    gtk_window_set_default_icon(icon);
  else
    core::log::warn(kLogTarget, "The application icon among the interface's files could not be read");
  // The pixbuf belongs to the loader, but GTK took its own reference when it became the default
  // icon, so the loader can go.
  g_object_unref(loader);
}

std::filesystem::path cache_home() {
  // A relative or empty XDG_CACHE_HOME is ignored, as the XDG base directory rules ask: "cache"
  // falls through to .cache under the home directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return xdg;
  return core::paths::home_dir() / ".cache";
}

void run_idle(Task task) {
  // g_idle_add_full may be called from any thread, which is what lets post() cross over to the
  // main loop. At G_PRIORITY_DEFAULT the task takes its turn with input events instead of waiting
  // until redraws and idle work are done.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Task*>(p))();
        // Each task runs once. After the removal GLib calls the destroy function below, which
        // frees the Task; that also happens if the source is removed without having run.
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Task>(std::move(task)).release(),  // GLib owns it now
      [](gpointer p) { std::unique_ptr<Task>{static_cast<Task*>(p)}; });
}

// app://localhost/<path>: every page request of the application's windows is answered from the table.
void answer_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = answer_page_request(shell->assets(), path && *path ? path : "/", false, shell->media_origin());
  // Any status but 200 becomes a load error with the answer's body as its message, so the page
  // sees a failed load and not a response with an error status.
  if (answer.status != 200) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.body.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(answer.body.size());
  // g_bytes_new copies the body. WebKit may read the stream after this function has returned and
  // `answer` is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, as the response does to the stream further
  // down.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  if (answer.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

WebKitWebContext* make_context(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir) {
  std::error_code ec;
  // The error_code overloads keep a directory that cannot be created from throwing out of the
  // shell's constructor; WebKit is given both paths either way.
  std::filesystem::create_directories(data_dir, ec);
  std::filesystem::create_directories(cache_dir, ec);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // This model keeps WebKit's caching at its minimum, which costs little where pages come from the
  // asset table and not over a network.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge carries JSON as text. A page that posts an object or a number gets no reply,
  // because without parsed text there is no call id to answer.
  if (!jsc_value_is_string(value)) {
    core::log::warn(kLogTarget, "Ignored a bridge message that is not text (window \"{}\")", window->label);
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  window->shell->on_page_message(*window, message);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  // TRUE stops GTK's default handling, which would destroy the window, so a true result from
  // on_delete means the close was vetoed.
  return window->shell->on_delete(*window) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  // on_destroyed erases the record, so nothing here may use `window` after this call.
  window->shell->on_destroyed(*window);
}

void on_is_active(GObject* object, GParamSpec*, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  window->shell->on_active_changed(*window, gtk_window_is_active(GTK_WINDOW(object)));
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  window->shell->on_configure(*window, event->x, event->y, event->width, event->height);
  // FALSE lets GTK's own handler run too; stopping the event would keep the window from being laid
  // out at its new size.
  return FALSE;
}

// The monitor a window is on; before it is first shown, the one the window manager starts windows on.
Monitor monitor_of(GtkWidget* win) {
  GdkDisplay* display = gtk_widget_get_display(win);
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  // With no monitor at all the caller gets a default Monitor instead of an error.
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports logical pixels, while Monitor holds device pixels: a 1920x1080 area at x = 1920
  // with scale 2 becomes 3840x2160 at x = 3840, with 2.0 as its scale.
  return {area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)};
}

void set_input_shape(GtkWidget* win, bool empty) {
  // The two cases differ: a null region removes the shape, so the whole window takes input again,
  // while an empty region leaves no point that does. GTK copies the region, so it can be destroyed
  // right after.
  cairo_region_t* nothing = empty ? cairo_region_create() : nullptr;
  gtk_widget_input_shape_combine_region(win, nothing);
  if (nothing) cairo_region_destroy(nothing);
}

// A window manager that frames the window takes the client's input shape over only from a change it sees
// after it began to manage the window: the shape is set anew once the window is on screen.
gboolean on_map_event(GtkWidget* win, GdkEvent*, gpointer data) {
  if (!static_cast<WindowRec*>(data)->ignores_cursor) return FALSE;
  // The first call gives the window its full input area back, so that the second is a real change
  // and not a repeat of the same empty shape.
  set_input_shape(win, false);
  set_input_shape(win, true);
  return FALSE;
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  window->shell->on_window_state(*window, event->new_window_state);
  return FALSE;
}

// Files dropped on a page: the page receives their paths (the DOM only sees names).
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  gchar** uris = gtk_selection_data_get_uris(data);
  // Null means that the dragged data is no list of URIs, for example selected text.
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri; ++uri) {
    // Only URIs of local files convert. A web link in the list is skipped, and a drop without a
    // single local file sends the page no drop event.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (!paths.empty()) static_cast<WindowRec*>(user)->shell->on_drop(*static_cast<WindowRec*>(user), paths, x, y);
}

// WebKit handles the drag itself; the page only hears that files hover over it and when they left.
gboolean on_page_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
  auto* window = static_cast<WindowRec*>(user);
  // drag-motion comes again with each pointer movement; the flag turns that stream into a single
  // enter event until the drag leaves or drops.
  if (!window->drag_inside) {
    window->drag_inside = true;
    window->shell->on_drag_enter(*window);
  }
  return FALSE;
}

void on_page_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  auto* window = static_cast<WindowRec*>(user);
  // A leave without a preceding enter, or after a drop has cleared the flag, is not passed on, so
  // every leave event the page gets follows an enter event.
  if (!window->drag_inside) return;
  window->drag_inside = false;
  window->shell->on_drag_leave(*window);
}

void on_settings_changed(GObject*, GParamSpec*, gpointer data) { static_cast<GtkShell*>(data)->on_theme_changed(); }

std::string page_url(const std::string& url) {
  // Full addresses pass unchanged; anything else is a path on the application's origin.
  // "settings.html" and "/settings.html" give the same address, since the slash is added only
  // where it is missing.
  if (url.starts_with("http://") || url.starts_with("https://") || url.starts_with("app://")) return url;
  return std::string(kAppOrigin) + (url.starts_with('/') ? url : "/" + url);
}

// argv of this process, for the relaunch.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    // The kernel ends each argument with a NUL byte, so every NUL completes one: "app", NUL,
    // "--quiet", NUL gives two entries. An empty argument survives as an empty string, and an
    // unreadable file gives an empty list.
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

// Key of the object data in which a view carries the acceleration policy it had before
// apply_compositing first touched it.
constexpr const char* kDefaultPolicy = "pvln-default-acceleration";

// On an X screen without a compositing manager the web view's accelerated compositor does not repaint
// what a closed menu, tooltip or dialog of the toolkit uncovers: the toolkit's background stays there
// until the page draws anew. Its software path repaints every exposed region.
void apply_compositing(GdkScreen* screen, WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Reads the remembered policy and not the current one: once the setting has been switched to
  // NEVER, it no longer tells what to return to when a compositing manager starts.
  const auto standard =
      static_cast<WebKitHardwareAccelerationPolicy>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kDefaultPolicy)));
  const auto policy = gdk_screen_is_composited(screen) ? standard : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (webkit_settings_get_hardware_acceleration_policy(settings) != policy)
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
}

void on_composited_changed(GdkScreen* screen, gpointer view) { apply_compositing(screen, WEBKIT_WEB_VIEW(view)); }

}  // namespace

void follow_compositing(WebKitWebView* view) {
  const auto standard = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
  // Has to be stored before the first apply_compositing, which reads it back. Missing data would
  // read as enum value 0, whatever policy the view really had.
  g_object_set_data(G_OBJECT(view), kDefaultPolicy, GINT_TO_POINTER(standard));
  GdkScreen* screen = gdk_screen_get_default();
  apply_compositing(screen, view);
  // The screen outlives the views. Connecting through the view object drops the handler when the
  // view is finalized, so the signal never arrives with a dangling pointer.
  g_signal_connect_object(screen, "composited-changed", G_CALLBACK(on_composited_changed), view, GConnectFlags{});
}

// --- background queue ---

BackgroundQueue::BackgroundQueue()
    : thread_([this] {
        // The thread starts while the members are being initialized, so the mutex, the condition
        // variable, the task list and the flag must be declared before thread_ in the class.
        std::unique_lock lock(mutex_);
        for (;;) {
          wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
          // An empty list after the wait can only mean that the queue is stopping. Tasks still
          // queued at that point run first: with three left, the thread ends after the third.
          if (tasks_.empty()) return;
          Task task = std::move(tasks_.front());
          tasks_.pop_front();
          // The task runs without the lock, so it may push further tasks itself and other threads
          // are not held up while it works.
          lock.unlock();
          task();
          lock.lock();
        }
      }) {}

BackgroundQueue::~BackgroundQueue() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the change cannot fall between the worker's check of the condition
    // and its going to sleep, where the wake-up would be lost.
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits until the remaining tasks are done. The queue must therefore not be destroyed from one
  // of its own tasks, as a thread cannot join itself.
  thread_.join();
}

void BackgroundQueue::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // One thread takes the tasks from the front, so they run one at a time and in the order they
  // were pushed.
  wake_.notify_one();
}

// --- loop ---

GtkShell::GtkShell(const AssetTable& assets)
    : assets_(assets), main_thread_(std::this_thread::get_id()), media_server_(std::make_unique<media::MediaServer>()) {
  const auto data = core::paths::app_data_dir();
  const auto cache = cache_home() / core::paths::kIdentifier;
  app_context_ = make_context(data / "webkit", cache / "webkit");
  // The context keeps a bare pointer to the shell. The destructor therefore destroys the windows
  // first and releases the context last.
  webkit_web_context_register_uri_scheme(app_context_, "app", answer_app_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app_context_);
  // Secure keeps the scheme's resources from counting as mixed content; CORS-enabled lets
  // cross-origin requests to it be made under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  set_default_icon(assets_);

  GtkSettings* settings = gtk_settings_get_default();
  // The settings object is shared by the whole process and outlives the shell, so the handler ids
  // are kept for the destructor to disconnect.
  theme_handlers_[0] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_settings_changed), this);
  theme_handlers_[1] =
      g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_settings_changed), this);
}

const std::string& GtkShell::media_origin() const { return media_server_->origin(); }

GtkShell::~GtkShell() {
  // Set before any window goes, so that on_destroyed does not take the loss of the last one for a
  // reason to request an exit.
  exiting_ = true;
  GtkSettings* settings = gtk_settings_get_default();
  for (gulong id : theme_handlers_)
    if (id) g_signal_handler_disconnect(settings, id);
  std::vector<GtkWidget*> toplevels;
  // The widgets are collected first because destroying one runs on_destroyed, which erases its
  // entry from windows_ and would invalidate the loop's iterator. After a regular exit_now the
  // list is already empty.
  for (auto& [label, window] : windows_) toplevels.push_back(window->window);
  for (GtkWidget* widget : toplevels) gtk_widget_destroy(widget);
  for (auto& [id, tray] : trays_) g_object_unref(tray->indicator);  // it owns its menu
  trays_.clear();
  if (module_context_) g_object_unref(module_context_);
  g_object_unref(app_context_);
}

int GtkShell::run() {
  // Posted and not fired directly, so listeners hear of readiness from within the running loop,
  // where they can create windows or request an exit.
  post([this] {
    RunEvent ready{RunEventKind::ready};
    fire(ready);
  });
  gtk_main();
  if (relaunch_) {
    // The exit clean-up has run; the new image starts as a fresh launch.
    auto args = own_arguments();
    // The pointers lead into the strings of `args`, which must stay unchanged until execv has been
    // called; the closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv failed, since on success it does not return. The process then ends
    // normally with its exit code.
    core::log::error(kLogTarget, "Could not relaunch the application: {}", std::strerror(errno));
  }
  return exit_code_;
}

void GtkShell::post(std::function<void()> task) {
  // Tasks capture the bare shell pointer and may still be queued when the shell goes. The weak
  // pointer turns them into no-ops then, provided the shell is destroyed on the thread that runs
  // the loop.
  std::weak_ptr<int> alive = alive_;
  run_idle([alive, task = std::move(task)] {
    if (alive.lock()) task();
  });
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkShell::on_main(Task task) {
  // On the main thread the task is finished when this returns, and it may overtake tasks that
  // other threads posted earlier. From elsewhere it is only queued.
  if (on_main_thread())
    task();
  else
    post(std::move(task));
}

void GtkShell::request_exit(int code) {
  // Posted even from the main thread, so that a signal handler that asks for the exit, such as
  // on_destroyed, returns before any window is torn down.
  post([this, code] {
    // Several requests can be queued before the first is handled; those that come after the exit
    // has begun are dropped.
    if (exiting_) return;
    bool prevent = false;
    RunEvent requested{RunEventKind::exit_requested, code, &prevent};
    fire(requested);
    if (!prevent) exit_now(code);
  });
}

void GtkShell::exit_now(int code) {
  // The exchange lets one call through. The order then matters: listeners get the exit event while
  // the windows still exist, the windows are destroyed, and the loop ends last.
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  RunEvent exit{RunEventKind::exit, code};
  fire(exit);
  std::vector<GtkWidget*> toplevels;
  for (auto& [label, window] : windows_) toplevels.push_back(window->window);
  for (GtkWidget* widget : toplevels) gtk_widget_destroy(widget);
  gtk_main_quit();
}

void GtkShell::fire_window_event(const std::string& label, WindowEventKind kind, bool* prevent) {
  WindowEvent event{label, kind, prevent};
  fire(event);
}

// --- bridge ---

void GtkShell::deliver_impl(const std::optional<std::string>& label, const std::string& event, std::uint64_t id,
                            const Json& payload) {
  // The script is built on the calling thread, so `payload` need not outlive the call; the task
  // carries copies of the label and the script.
  const auto script = dispatch_script(event, id, core::to_compact(payload));
  on_main([this, label, script] {
    // No label means every window. A label without a window is passed over silently, since the
    // window may have closed in the meantime.
    if (!label) {
      for (auto& [name, window] : windows_) evaluate(window->view, script);
    } else if (auto* window = this->window(*label)) {
      evaluate(window->view, script);
    }
  });
}

void GtkShell::evaluate(WebKitWebView* view, const std::string& script) {
  // No callback is given, so neither the script's result nor an error in it is reported back. The
  // explicit length is in bytes.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShell::on_page_message(WindowRec& window, const std::string& text) {
  const char* uri = webkit_web_view_get_uri(window.view);
  const std::string page_uri = uri ? uri : "";
  // With exceptions turned off, broken JSON gives a discarded value, which fails the is_object
  // test below like any other wrong shape.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
      !message.contains("cmd") || !message["cmd"].is_string()) {
    core::log::warn(kLogTarget, "Ignored a malformed bridge message from window \"{}\"", window.label);
    return;
  }
  const std::string page =
      message.contains("page") && message["page"].is_string() ? message["page"].get<std::string>() : "";
  const auto id = message["id"].get<std::int64_t>();
  const std::string command = message["cmd"].get<std::string>();
  // Missing and null arguments both become an empty object, so handlers need not tell them apart.
  Json args = message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object();

  // The reply holds the label and not the WindowRec, because the window may close before an answer
  // is ready. As it goes through post, a handler may call it from any thread.
  Reply reply = [this, label = window.label, page, id](std::expected<Json, std::string> result) {
    post([this, label, page, id, result = std::move(result)] { reply_to_page(label, page, id, result); });
  };

  // Judged by the address the view reports, not by anything in the message. This check and the one
  // for the window's permission both come before any handler sees the command.
  if (!is_app_origin(page_uri)) {
    core::log::warn(kLogTarget, "Refused `{}` from a page outside the application in window \"{}\"", command,
                    window.label);
    reply(std::unexpected(fmt::format("`{}` is not allowed from a page outside the application", command)));
    return;
  }
  if (auto allowed = window_may_call(command, window.label); !allowed) {
    // A refusal is answered with its reason, so the page's call ends in an error and does not wait
    // forever.
    reply(std::unexpected(std::move(allowed.error())));
    return;
  }
  if (command.starts_with("plugin:")) {
    handle_plugin(window.label, command, args, std::move(reply));
    return;
  }
  invoke_core(Invoke{command, std::move(args), window.label, std::move(reply)});
}

void GtkShell::reply_to_page(const std::string& label, const std::string& page, std::int64_t id,
                             const std::expected<Json, std::string>& result) {
  auto* target = window(label);
  if (!target) return;
  // The error text is wrapped as JSON too, which quotes and escapes it: a message containing
  // quotation marks still forms one valid string in the script.
  const auto value = result ? core::to_compact(*result) : core::to_compact(Json(result.error()));
  evaluate(target->view, resolve_script(page, id, result.has_value(), value));
}

// --- windows ---

WindowRec* GtkShell::window(const std::string& label) {
  // windows_ has no lock and is used on the main thread only. A label can already be in states_
  // and still be missing here while its window waits to be built.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

ChildRec* GtkShell::child(const std::string& label) {
  auto it = children_.find(label);
  return it == children_.end() ? nullptr : it->second.get();
}

void GtkShell::set_state(const std::string& label, const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the mutex, so it should do no more than assign fields. An unknown label
  // is ignored, as its window may have been destroyed already.
  if (auto it = states_.find(label); it != states_.end()) change(it->second);
}

std::expected<void, std::string> GtkShell::create_window(const WindowOptions& options) {
  if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
  {
    std::lock_guard lock(mutex_);
    // The check and the insertion share one lock, so of two threads asking for the same label only
    // one succeeds. Labels of embedded web views count as taken as well.
    if (states_.contains(options.label) || webview_labels_.contains(options.label))
      return std::unexpected(fmt::format("a window with label `{}` already exists", options.label));
    WindowState state;
    state.visible = options.visible;
    state.title = options.title;
    state.width = options.width;
    state.height = options.height;
    states_.emplace(options.label, state);
  }
  // From another thread, success means that the label is reserved, not that the window exists;
  // calls posted later find it, because posted tasks run in order.
  on_main([this, options] { build_window(options); });
  return {};
}

// Navigations away from the application's own pages: web and mail links go to the desktop's default
// programs; the window never loads them, and other schemes go nowhere.
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  // Other decisions, such as how to treat a response, stay with WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = request ? webkit_uri_request_get_uri(request) : "";
  // The window's own loads (its configured address included) go on; only links the page follows leave.
  const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        uri.starts_with("mailto:");
  // FALSE leaves the decision to WebKit, which goes on loading. A clicked app: link thus stays in
  // the window, while a clicked file: link is ignored below and opens nothing.
  if (!followed || uri.starts_with("app:") || uri.starts_with("about:")) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:")) {
    // Made for the first link that leaves the application and then kept for the life of the
    // process.
    static const auto launcher = platform::launcher::make_launcher();
    if (auto opened = launcher->open_url(uri); !opened)
      core::log::warn(kLogTarget, "cannot hand {} to the desktop: {}", uri, opened.error());
  }
  return TRUE;
}

WebKitWebView* GtkShell::make_app_view(WindowRec& window, bool transparent) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after the colons must equal kMessageHandler, or messages reach no one. Connecting
  // before the handler is registered leaves no moment in which a message could be missed.
  g_signal_connect(content, "script-message-received::parvolen", G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandler).c_str());
  const auto source = bridge_script(window.label, media_server_->base());
  // The bridge goes into the top frame of the application's own pages only, and at document start,
  // so it is there before the page's scripts run.
  const gchar* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Both properties can be set only at construction, hence g_object_new. The view then holds its
  // own reference to the content manager.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  follow_compositing(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Only the variable's presence counts: an empty value or "0" turns the tools on as well.
  if (std::getenv("PARVOLEN_DEVTOOLS")) webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Tests read the pages' console (content-policy refusals among it) from standard output.
  if (std::getenv("PARVOLEN_WEBVIEW_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_page_drag_motion), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_page_drag_leave), &window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return view;
}

void GtkShell::build_window(const WindowOptions& options) {
  // A window queued before an exit can come up here after it began; built now, it would appear
  // after exit_now has destroyed the others.
  if (exiting_) return;
  auto rec = std::make_unique<WindowRec>();
  rec->shell = this;
  rec->label = options.label;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, options.title.c_str());
  gtk_window_set_default_size(w, options.width, options.height);
  gtk_window_set_resizable(w, options.resizable);
  gtk_window_set_decorated(w, options.decorations);
  gtk_window_set_keep_above(w, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, options.skip_taskbar);
  if (!options.focus) {
    // The first hint covers the moment the window appears; the second asks the window manager not
    // to give it the keyboard focus later either.
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_accept_focus(w, FALSE);
  }
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // A position needs both coordinates; with only one given, placement is left to the window
  // manager.
  if (options.x && options.y) gtk_window_move(w, *options.x, *options.y);
  if (options.transparent) {
    // Transparency needs a visual with an alpha channel, chosen before the window is realized. A
    // screen without one keeps the default visual. App-paintable stops GTK from painting the
    // theme's background behind the page.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  rec->window = win;
  rec->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  rec->overlay = gtk_overlay_new();
  // The record's shell and label must be set by now: make_app_view builds the bridge script from
  // the label and connects signals to the record.
  rec->view = make_app_view(*rec, options.transparent);
  gtk_container_add(GTK_CONTAINER(rec->overlay), GTK_WIDGET(rec->view));
  position_children(*rec);
  gtk_box_pack_end(GTK_BOX(rec->box), rec->overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), rec->box);

  // The handlers keep the record's address. Moving the unique_ptr into windows_ below does not
  // move the record itself, so the address stays good until on_destroyed erases it.
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), rec.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), rec.get());
  g_signal_connect(win, "notify::is-active", G_CALLBACK(on_is_active), rec.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure_event), rec.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state_event), rec.get());
  g_signal_connect(win, "map-event", G_CALLBACK(on_map_event), rec.get());

  const Monitor first = monitor_of(win);
  // Gives window_monitor a real answer before the first configure event, which a hidden window may
  // not get for a long time.
  set_state(options.label, [first](WindowState& s) { s.monitor = first; });
  WindowRec& ref = *rec;
  // Entered before the page loads, because replies to its first messages look the window up by
  // label. `ref` stands in for `rec`, which is empty after the move.
  windows_[options.label] = std::move(rec);
  if (options.label == "main") attach_app_menu(ref);
  webkit_web_view_load_uri(ref.view, page_url(options.url).c_str());
  // Shows the contents but not the window itself, so a window created hidden needs only its outer
  // widget shown later.
  gtk_widget_show_all(ref.box);
  if (options.visible) {
    if (options.focus)
      gtk_window_present(w);
    else
      gtk_widget_show(win);
  }
}

bool GtkShell::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return states_.contains(label);
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (auto& [label, state] : states_) labels.push_back(label);
  return labels;
}

void GtkShell::show_window(const std::string& label) {
  // Recorded before the widget follows, so a caller on any thread that asks for visibility right
  // afterwards already gets true.
  set_state(label, [](WindowState& s) { s.visible = true; });
  on_main([this, label] {
    auto* w = window(label);
    if (!w) return;
    gtk_widget_show(w->window);
    // GTK keeps a window shown before where it was, whatever position it was given while hidden.
    if (auto at = std::exchange(w->move_on_show, std::nullopt))
      gtk_window_move(GTK_WINDOW(w->window), at->first, at->second);
  });
}

void GtkShell::hide_window(const std::string& label) {
  set_state(label, [](WindowState& s) {
    s.visible = false;
    // A hidden window cannot hold the focus, so this is recorded at once without waiting for GTK's
    // signal.
    s.focused = false;
  });
  on_main([this, label] {
    if (auto* w = window(label)) gtk_widget_hide(w->window);
  });
}

void GtkShell::focus_window(const std::string& label) {
  on_main([this, label] {
    if (auto* w = window(label)) {
      gtk_window_present(GTK_WINDOW(w->window));
      // Presenting raises the window; the view needs the focus as well for key presses to reach
      // the page.
      gtk_widget_grab_focus(GTK_WIDGET(w->view));
    }
  });
}

void GtkShell::unminimize_window(const std::string& label) {
  on_main([this, label] {
    if (auto* w = window(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  });
}

void GtkShell::close_window(const std::string& label) {
  on_main([this, label] {
    // Closing goes through a delete event, so on_delete still lets listeners veto it. A label
    // without a window here is handed on as a remote one.
    if (auto* w = window(label))
      gtk_window_close(GTK_WINDOW(w->window));
    else
      close_remote_window(label);
  });
}

bool GtkShell::is_window_visible(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  // This follows the requests to create, show and hide, so a minimized or covered window still
  // counts as visible.
  return it != states_.end() && it->second.visible;
}

void GtkShell::set_window_position(const std::string& label, int x, int y) {
  on_main([this, label, x, y] {
    auto* w = window(label);
    if (!w) return;
    gtk_window_move(GTK_WINDOW(w->window), x, y);
    // Kept for show_window to repeat. The last position wins: (10, 10) and then (50, 60) while
    // hidden leaves the window at (50, 60) once shown.
    if (!gtk_widget_get_visible(w->window)) w->move_on_show = std::pair{x, y};
  });
}

void GtkShell::set_window_size(const std::string& label, int width, int height) {
  on_main([this, label, width, height] {
    if (auto* w = window(label)) gtk_window_resize(GTK_WINDOW(w->window), width, height);
  });
}

std::optional<Monitor> GtkShell::window_monitor(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  // Nullopt means an unknown label. A window that is reserved but not yet built gives a default
  // Monitor instead.
  return it->second.monitor;
}

void GtkShell::set_window_ignore_cursor_events(const std::string& label, bool ignore) {
  on_main([this, label, ignore] {
    auto* w = window(label);
    if (!w) return;
    // An empty input shape lets the X server hand every pointer event to the window below; GTK keeps
    // the shape across a hide and show.
    w->ignores_cursor = ignore;
    set_input_shape(w->window, ignore);
  });
}

std::expected<void, std::string> GtkShell::eval(const std::string& label, const std::string& script) {
  // Success means that the script was accepted. If the window closes before the posted task runs,
  // the script is dropped without an error.
  if (!has_window(label)) return std::unexpected(fmt::format("window not found: {}", label));
  on_main([this, label, script] {
    if (auto* w = window(label)) evaluate(w->view, script);
  });
  return {};
}

bool GtkShell::on_delete(WindowRec& window) {
  // Once the exit has begun, no listener is asked and the close goes ahead.
  if (exiting_) return false;
  bool prevent = false;
  fire_window_event(window.label, WindowEventKind::close_requested, &prevent);
  // `prevent` is a local that is read as soon as firing returns, so a listener has to decide
  // during the event and must not keep the pointer.
  return prevent;
}

void GtkShell::on_destroyed(WindowRec& window) {
  // Copied because the record, and its label with it, is gone after the erase below.
  const std::string label = window.label;
  // Fired while states_ still holds the label, so a listener can query the window one last time;
  // creating a new one under the same label works only after the event.
  fire_window_event(label, WindowEventKind::destroyed);
  {
    std::lock_guard lock(mutex_);
    states_.erase(label);
  }
  windows_.erase(label);  // `window` is gone from here on
  // Without any window and without a tray nothing could bring the application back.
  if (windows_.empty() && trays_.empty() && !exiting_) request_exit(0);
}

void GtkShell::on_active_changed(WindowRec& window, bool active) {
  set_state(window.label, [active](WindowState& s) { s.focused = active; });
  fire_window_event(window.label, active ? WindowEventKind::focused : WindowEventKind::blurred);
}

void GtkShell::on_configure(WindowRec& window, int x, int y, int width, int height) {
  // One configure event can report a move, a resize, both or neither. Going from 800x600 at (0, 0)
  // to 800x600 at (10, 0) fires only the moved event.
  const bool moved = x != window.x || y != window.y;
  const bool resized = width != window.width || height != window.height;
  window.x = x;
  window.y = y;
  window.width = width;
  window.height = height;
  const double scale = gtk_widget_get_scale_factor(window.window);
  const Monitor monitor = monitor_of(window.window);
  // Updated before the events fire, so a listener that asks for the monitor gets the new one. The
  // lock is released by then, which lets listeners call back into the shell.
  set_state(window.label, [width, height, scale, monitor](WindowState& s) {
    s.width = width;
    s.height = height;
    s.scale = scale;
    s.monitor = monitor;
  });
  if (resized) fire_window_event(window.label, WindowEventKind::resized);
  if (moved) fire_window_event(window.label, WindowEventKind::moved);
}

void GtkShell::on_window_state(WindowRec& window, GdkWindowState state) {
  set_state(window.label, [state](WindowState& s) {
    s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  });
}

void GtkShell::on_drag_enter(WindowRec& window) { emit_to(window.label, "window:drag-enter", Json::object()); }

void GtkShell::on_drag_leave(WindowRec& window) { emit_to(window.label, "window:drag-leave", Json::object()); }

void GtkShell::on_drop(WindowRec& window, std::vector<std::string> paths, int x, int y) {
  // The drag ends with the drop: the next one reports an enter again, and a leave that comes after
  // this is not sent.
  window.drag_inside = false;
  emit_to(window.label, "window:drag-drop", Json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

std::string GtkShell::theme() const {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  // GTK hands out a copy of the theme name, freed below. Lower case makes the search catch names
  // such as "Adwaita-dark" and "DarkBlue" alike; a missing name counts as light unless dark is
  // preferred.
  const std::string theme_name = core::text::ascii_lower(name ? name : "");
  g_free(name);
  return prefer_dark || theme_name.find("dark") != std::string::npos ? "dark" : "light";
}

// Either setting leads here, so pages can get the same value twice in a row, for instance when one
// light theme replaces another.
void GtkShell::on_theme_changed() { emit("window:theme-changed", theme()); }

}  // namespace platform::shell::gtk

namespace platform::shell {

std::unique_ptr<Shell> make_gtk_shell(const AssetTable& assets) {
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets null and can go on. It has to come before the constructor, which already uses GTK.
  if (!gtk_init_check(nullptr, nullptr)) {
    core::log::warn(gtk::kLogTarget, "No display could be opened for the desktop shell");
    return nullptr;
  }
  return std::make_unique<gtk::GtkShell>(assets);
}

std::unique_ptr<Shell> make_gtk_shell() { return make_gtk_shell(interface_assets()); }

}  // namespace platform::shell
