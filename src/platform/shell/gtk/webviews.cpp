// Child web views of a window and remote windows: remote pages (the workspace modules, the sign-in) laid
// over the window's page or in a window of their own, in a web context of their own, so they share neither
// storage nor the application's scheme nor the bridge with the application's pages.
#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "platform/shell/gtk/gtk_shell_impl.h"

namespace platform::shell::gtk {
namespace {

// The page's CSS pixels are GTK's logical pixels at the default zoom.
GdkRectangle rectangle_of(const Bounds& bounds) {
  // Rounds to whole pixels and keeps each side at least 1. Bounds of x 10.4, y 20.6, width 0 and
  // height 300.5 give 10, 21, 1 and 301. A side of -1 would otherwise tell
  // gtk_widget_set_size_request to drop the request. Positions are not clamped, as a view may
  // start left of or above the window.
  return {static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)),
          static_cast<int>(std::lround(std::max(1.0, bounds.width))),
          static_cast<int>(std::lround(std::max(1.0, bounds.height)))};
}

// Gives a child view new bounds. They are stored first because the overlay does not get them from
// here: its next layout asks child_position, which reads child.bounds.
void place(ChildRec& child, const Bounds& bounds) {
  child.bounds = bounds;
  const GdkRectangle area = rectangle_of(bounds);
  GtkWidget* view = GTK_WIDGET(child.view);
  gtk_widget_set_size_request(view, area.width, area.height);
  gtk_widget_queue_resize(view);  // a move alone changes no size: the overlay must lay it out again
}

// Returning TRUE makes the overlay use the filled-in rectangle; FALSE leaves the widget to the
// overlay's own alignment rules.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  return static_cast<WindowRec*>(data)->shell->child_position(widget, *allocation);
}

// Copies the page's laid-out size into the shared window state, from which webview_bounds answers
// on other threads.
void on_page_size(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  window->shell->on_page_allocated(*window, allocation->width, allocation->height);
}

// Tests the start of the text only, and case counts. File paths, script addresses and the
// application's own scheme are refused, which keeps them out of views meant for remote pages.
bool is_web_address(const std::string& url) {
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("about:");
}

void on_child_destroy(GtkWidget*, gpointer data) {
  auto* child = static_cast<ChildRec*>(data);
  // The record may be freed by this call, so `child` must not be touched after it.
  child->shell->on_child_destroyed(*child);
}

void on_title(GObject*, GParamSpec*, gpointer data) {
  auto* child = static_cast<ChildRec*>(data);
  const char* title = webkit_web_view_get_title(child->view);
  // The title is null until the page has one; the handler then gets an empty string. The handler
  // is read at each change, so set_webview_title_handler can replace it at any time.
  if (child->on_title) child->on_title(title ? title : "");
}

void on_uri(GObject*, GParamSpec*, gpointer data) {
  auto* child = static_cast<ChildRec*>(data);
  // Follows redirects and in-page navigation, so webview_url gives the current address and not
  // just the one first asked for.
  child->shell->remember_url(child->label, webkit_web_view_get_uri(child->view));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* child = static_cast<ChildRec*>(data);
  if (!child->options.on_page_load) return;
  // Redirects and commits are not reported. WebKit also ends a failed load with FINISHED, so true
  // means that loading is over, not that it succeeded.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  child->options.on_page_load(uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
}

// Only for navigation and new-window decisions. A response decision is another GObject type that
// the cast does not fit, which is why decide sorts by type before calling.
std::string request_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// Navigations ask the view's handler, a frame's as well as the page's; new windows are refused and handed on.
gboolean decide(const std::function<bool(const std::string&)>& on_navigation,
                const std::function<void(const std::string&)>& on_new_window, WebKitPolicyDecision* decision,
                WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The address is copied out before the decision is ignored, and the handler runs last with its
    // own copy.
    const std::string uri = request_uri(decision);
    webkit_policy_decision_ignore(decision);
    if (on_new_window) on_new_window(uri);
    return TRUE;
  }
  // Response decisions, and views without a navigation handler, are left to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !on_navigation) return FALSE;
  // FALSE means not handled here, so WebKit goes on with the navigation. TRUE after an ignore
  // stops it.
  if (on_navigation(request_uri(decision))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* child = static_cast<ChildRec*>(data);
  return decide(child->options.on_navigation, child->options.on_new_window, decision, type);
}

gboolean on_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<RemoteWindowRec*>(data);
  // Remote windows have no new-window handler: a page's request for a new window is refused and
  // passed to nobody.
  return decide(window->options.on_navigation, nullptr, decision, type);
}

void on_remote_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<RemoteWindowRec*>(data);
  window->shell->on_remote_window_destroyed(*window);
}

// Returns a manager whose reference the caller must release. The scripts run before the page's
// own, in the top frame only, and on every address, since both address lists are null.
WebKitUserContentManager* content_with(const std::vector<std::string>& scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return content;
}

void apply_user_agent(WebKitWebView* view, const std::string& user_agent) {
  // An empty string keeps WebKit's own user agent.
  if (!user_agent.empty()) webkit_settings_set_user_agent(webkit_web_view_get_settings(view), user_agent.c_str());
}

// Carries the callback through WebKit's untyped data pointer. eval_webview_result allocates it and
// on_evaluated frees it.
struct EvalCall {
  EvalDone done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership at once, so the call is freed on each way out of this function.
  std::unique_ptr<EvalCall> call{static_cast<EvalCall*>(data)};
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // No value means that the evaluation failed, for instance because the script threw; the caller
  // gets the message as the error.
  if (!value) {
    std::string text = error ? error->message : "evaluation failed";
    if (error) g_error_free(error);
    call->done(std::unexpected(std::move(text)));
    return;
  }
  // The result is always JSON text: 1+1 gives "2". Undefined, and values that have no JSON form,
  // stay "null" and count as success.
  std::string json = "null";
  if (!jsc_value_is_undefined(value)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
  }
  g_object_unref(value);
  call->done(std::move(json));
}

}  // namespace

// Made on first use and then shared by all child views and remote windows, so they have one cookie
// store and one sign-in between them. Main thread only, as the pointer is not locked.
WebKitWebContext* GtkShell::module_context() {
  if (!module_context_) {
    const auto data = core::paths::app_data_dir() / "webkit-modules";
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    // The pages' cookies are their sign-in: kept across starts, in a folder only this user can read.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all, ec);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
    // Without this WebKit would keep the cookies in memory only and they would be lost at exit.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    module_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  return module_context_;
}

// The plain kind of child view: no policy, load or address handlers. Its address is not recorded
// for webview_url, and its bounds only once set_webview_bounds is called.
std::expected<void, std::string> GtkShell::create_webview(const std::string& parent, const std::string& label,
                                                          const std::string& url, const Bounds& bounds) {
  if (!is_web_address(url)) return std::unexpected(fmt::format("a child web view loads web addresses only: {}", url));
  {
    std::lock_guard lock(mutex_);
    if (!states_.contains(parent)) return std::unexpected(fmt::format("window not found: {}", parent));
    // Windows and web views share one set of labels, so both are searched. Check and insert happen
    // under one lock, so two callers cannot both get the label.
    if (webview_labels_.contains(label) || states_.contains(label))
      return std::unexpected(fmt::format("a webview with label `{}` already exists", label));
    webview_labels_.insert(label);
  }
  on_main([this, parent, label, url, bounds] {
    auto* owner = window(parent);
    // The parent may have closed since the check above. Giving the label back lets it be used
    // again.
    if (!owner) {
      std::lock_guard lock(mutex_);
      webview_labels_.erase(label);
      return;
    }
    auto rec = std::make_unique<ChildRec>();
    rec->shell = this;
    rec->label = label;
    rec->parent = parent;
    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", module_context(), nullptr));
    follow_compositing(rec->view);
    GtkWidget* widget = GTK_WIDGET(rec->view);
    place(*rec, bounds);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_child_destroy), rec.get());
    g_signal_connect(rec->view, "notify::title", G_CALLBACK(on_title), rec.get());
    gtk_overlay_add_overlay(GTK_OVERLAY(owner->overlay), widget);
    webkit_web_view_load_uri(rec->view, url.c_str());
    gtk_widget_show(widget);
    // Moving the unique_ptr does not move the record, so the pointers handed to the signal
    // handlers stay valid.
    children_[label] = std::move(rec);
  });
  return {};
}

// The full kind of child view, with handlers, start scripts, user agent and background. Label,
// address and bounds are recorded before the widget exists, so other threads can ask for them as
// soon as this returns.
std::expected<void, std::string> GtkShell::create_child_view(const ChildViewOptions& options) {
  if (!is_web_address(options.url))
    return std::unexpected(fmt::format("a child web view loads web addresses only: {}", options.url));
  {
    std::lock_guard lock(mutex_);
    if (!states_.contains(options.parent)) return std::unexpected(fmt::format("window not found: {}", options.parent));
    if (webview_labels_.contains(options.label) || states_.contains(options.label))
      return std::unexpected(fmt::format("a webview with label `{}` already exists", options.label));
    webview_labels_.insert(options.label);
    webview_urls_[options.label] = options.url;
    webview_bounds_[options.label] = options.bounds;
    // Marks which view owns the label's entries; on_child_destroyed compares it with the number in
    // the record. Numbers start at 1, and 0 stays with records made by create_webview.
    webview_generation_[options.label] = next_generation_;
  }
  auto make = [this, options, generation = next_generation_++] {
    auto* owner = window(options.parent);
    if (!owner) {
      std::lock_guard lock(mutex_);
      webview_labels_.erase(options.label);
      return;
    }
    auto rec = std::make_unique<ChildRec>();
    rec->shell = this;
    rec->label = options.label;
    rec->parent = options.parent;
    rec->options = options;
    rec->on_title = options.on_title;
    rec->generation = generation;
    WebKitUserContentManager* content = content_with(options.init_scripts);
    // The content manager can only be set while the view is constructed, so the scripts have to be
    // ready before this call.
    rec->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", module_context(), "user-content-manager", content, nullptr));
    g_object_unref(content);
    follow_compositing(rec->view);
    apply_user_agent(rec->view, options.user_agent);
    if (options.background) {
      const auto& c = *options.background;
      // Channels from 0 to 255 become GTK's 0 to 1: 51 gives 0.2 and 255 gives 1.0. The fourth is
      // the opacity.
      GdkRGBA colour{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
      webkit_web_view_set_background_color(rec->view, &colour);
    }
    GtkWidget* widget = GTK_WIDGET(rec->view);
    place(*rec, options.bounds);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_child_destroy), rec.get());
    g_signal_connect(rec->view, "notify::title", G_CALLBACK(on_title), rec.get());
    g_signal_connect(rec->view, "notify::uri", G_CALLBACK(on_uri), rec.get());
    g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), rec.get());
    // Connected before the load below, so the very first address already goes through
    // on_navigation.
    g_signal_connect(rec->view, "decide-policy", G_CALLBACK(on_child_policy), rec.get());
    gtk_overlay_add_overlay(GTK_OVERLAY(owner->overlay), widget);
    webkit_web_view_load_uri(rec->view, options.url.c_str());
    gtk_widget_show(widget);
    children_[options.label] = std::move(rec);
  };
  // Two steps: first to the main thread, then past any clearing under way. `mutable` lets the
  // captured task be moved on instead of copied.
  on_main([this, make = std::move(make)]() mutable { when_store_cleared(std::move(make)); });
  return {};
}

std::expected<void, std::string> GtkShell::close_webview(const std::string& label) {
  // has_webview locks mutex_ itself, so it must be called before the lock below; the mutex is not
  // recursive.
  if (!has_webview(label)) return std::unexpected(fmt::format("webview not found: {}", label));
  {
    // Gone for every caller at once; the widget follows on the main thread.
    std::lock_guard lock(mutex_);
    webview_labels_.erase(label);
  }
  on_main([this, label] {
    // Destroying the widget fires its destroy signal, and on_child_destroyed then removes the
    // record and the remaining entries.
    if (auto* c = child(label)) gtk_widget_destroy(GTK_WIDGET(c->view));
  });
  return {};
}

void GtkShell::remember_url(const std::string& label, const char* uri) {
  std::lock_guard lock(mutex_);
  webview_urls_[label] = uri ? uri : "";
}

std::optional<std::string> GtkShell::webview_url(const std::string& label) const {
  std::lock_guard lock(mutex_);
  // The label decides, not the address map: after close_webview the address may still be stored
  // until the widget is destroyed, but it is no longer given out.
  if (!webview_labels_.contains(label)) return std::nullopt;
  auto it = webview_urls_.find(label);
  return it == webview_urls_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<Bounds> GtkShell::webview_bounds(const std::string& label) const {
  std::lock_guard lock(mutex_);
  if (webview_labels_.contains(label)) {
    auto it = webview_bounds_.find(label);
    if (it != webview_bounds_.end()) return it->second;
  }
  // A window's own page: the child views' origin, below the menu bar.
  if (auto it = states_.find(label); it != states_.end() && it->second.page_height > 0)
    return Bounds{0, 0, double(it->second.page_width), double(it->second.page_height)};
  return std::nullopt;
}

// Needs window.overlay and window.view to exist. The record's address is kept by both signals, so
// it must outlive these widgets.
void GtkShell::position_children(WindowRec& window) {
  g_signal_connect(window.overlay, "get-child-position", G_CALLBACK(on_child_position), &window);
  g_signal_connect(window.view, "size-allocate", G_CALLBACK(on_page_size), &window);
}

bool GtkShell::child_position(GtkWidget* widget, GdkRectangle& allocation) const {
  // Called during layout on the main thread, so children_ needs no lock. False is returned for an
  // overlay widget that is not a child view.
  for (const auto& [label, c] : children_) {
    if (GTK_WIDGET(c->view) != widget) continue;
    allocation = rectangle_of(c->bounds);
    return true;
  }
  return false;
}

void GtkShell::on_page_allocated(WindowRec& window, int width, int height) {
  set_state(window.label, [width, height](WindowState& s) {
    s.page_width = width;
    s.page_height = height;
  });
}

// Runs a script and hands its result to `done`, either with an error right away when the label is
// unknown or later from on_evaluated.
void GtkShell::eval_webview_result(const std::string& label, const std::string& script, EvalDone done) {
  on_main([this, label, script, done = std::move(done)]() mutable {
    auto* c = child(label);
    if (!c) {
      done(std::unexpected(fmt::format("webview not found: {}", label)));
      return;
    }
    // The null world name runs the script among the page's own globals. The length is passed
    // along, so the script's end does not depend on a terminating zero.
    webkit_web_view_evaluate_javascript(c->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_evaluated, new EvalCall{std::move(done)});
  });
}

// Returns before the data is gone. Views and windows that go through when_store_cleared wait until
// the clearing has ended.
std::expected<void, std::string> GtkShell::clear_remote_web_data() {
  on_main([this] {
    // Counted before the clearing starts, so a view asked for right after this task already waits.
    ++clears_running_;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(module_context());
    // The clearing may end after the shell is destroyed. The weak pointer expires together with
    // alive_, and the callback then leaves `shell` alone.
    struct Owner {
      GtkShell* shell;
      std::weak_ptr<int> alive;
    };
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Owner> owner{static_cast<Owner*>(data)};
          // The outcome is not looked at: the count has to fall after a failed clearing too, or
          // the waiting views would never open.
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          if (!owner->alive.expired()) owner->shell->store_cleared();
        },
        new Owner{this, alive_});
  });
  return {};
}

void GtkShell::when_store_cleared(Task task) {
  // Main thread only, since neither the count nor the list is locked. With no clearing under way
  // the task runs at once, inside this call.
  if (clears_running_ > 0)
    after_clear_.push_back(std::move(task));
  else
    task();
}

void GtkShell::store_cleared() {
  // With two clearings overlapping, the first to end lowers the count from 2 to 1 and returns; the
  // second reaches 0 and lets the waiting tasks run.
  if (--clears_running_ > 0) return;
  // The list is emptied before the tasks run, so a task that adds to after_clear_ does not change
  // the list being walked. They run in the order they came.
  auto waiting = std::exchange(after_clear_, {});
  for (auto& task : waiting) task();
}

// Opens a remote page in a window of its own. The label is taken at once, and the window follows
// on the main thread when no clearing is running.
std::expected<void, std::string> GtkShell::create_remote_window(const RemoteWindowOptions& options) {
  if (!is_web_address(options.url)) return std::unexpected(fmt::format("not a web address: {}", options.url));
  {
    std::lock_guard lock(mutex_);
    if (states_.contains(options.label) || webview_labels_.contains(options.label))
      return std::unexpected(fmt::format("a window with label `{}` already exists", options.label));
    WindowState state;
    state.visible = true;
    state.title = options.title;
    state.width = options.width;
    state.height = options.height;
    // Entered ahead of the window, so questions about size or scale get an answer immediately: the
    // requested size, and scale 1.0.
    states_.emplace(options.label, state);
  }
  auto make = [this, options] {
    auto rec = std::make_unique<RemoteWindowRec>();
    rec->shell = this;
    rec->options = options;
    rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(rec->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(rec->window), options.width, options.height);
    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", module_context(), nullptr));
    follow_compositing(rec->view);
    apply_user_agent(rec->view, options.user_agent);
    g_signal_connect(rec->view, "decide-policy", G_CALLBACK(on_window_policy), rec.get());
    g_signal_connect(rec->window, "destroy", G_CALLBACK(on_remote_window_destroy), rec.get());
    gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
    webkit_web_view_load_uri(rec->view, options.url.c_str());
    gtk_widget_show_all(rec->window);
    gtk_window_present(GTK_WINDOW(rec->window));
    remote_windows_[options.label] = std::move(rec);
  };
  on_main([this, make = std::move(make)]() mutable { when_store_cleared(std::move(make)); });
  return {};
}

bool GtkShell::close_remote_window(const std::string& label) {
  auto it = remote_windows_.find(label);
  if (it == remote_windows_.end()) return false;
  // The destroy signal runs inside this call and erases the entry, so `it` must not be used
  // afterwards.
  gtk_widget_destroy(it->second->window);
  return true;
}

void GtkShell::on_remote_window_destroyed(RemoteWindowRec& window) {
  // Label and handler are copied because erasing the record below frees the options they come
  // from.
  const std::string label = window.options.label;
  auto on_destroyed = window.options.on_destroyed;
  {
    std::lock_guard lock(mutex_);
    states_.erase(label);
  }
  remote_windows_.erase(label);  // `window` is gone from here on
  // Called last and without the lock, so the handler may call back into the shell, even to open a
  // window with the same label.
  if (on_destroyed) on_destroyed();
}

std::optional<std::pair<int, int>> GtkShell::window_inner_size(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  // A width of 0 or less counts as not known yet. Otherwise logical pixels are turned into device
  // pixels: 800 by 600 at scale 2 gives 1600 by 1200.
  if (it == states_.end() || it->second.width <= 0) return std::nullopt;
  return std::pair{static_cast<int>(std::lround(it->second.width * it->second.scale)),
                   static_cast<int>(std::lround(it->second.height * it->second.scale))};
}

std::optional<double> GtkShell::window_scale_factor(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second.scale;
}

// Linux desktops have no dock badge; the count is only noted.
void GtkShell::set_badge_count(std::optional<std::int64_t> count) {
  core::log::debug(kLogTarget, "Application badge: {}", count ? std::to_string(*count) : std::string("none"));
}

// Runs for each destroyed child view, whether close_webview asked for it or its window took it
// along.
void GtkShell::on_child_destroyed(ChildRec& child) {
  // A copy, because `child` is freed when its record is erased.
  const std::string label = child.label;
  {
    std::lock_guard lock(mutex_);
    auto current = webview_generation_.find(label);
    // Say view 1 is closed and its label is reused for view 2 before the widget goes. The map then
    // holds 2 while this record carries 1, so the label, address and bounds are kept for view 2.
    if (current != webview_generation_.end() && current->second != child.generation) {
      // A new view of this label is on its way; only the old record goes.
      if (auto it = children_.find(label); it != children_.end() && it->second.get() == &child) children_.erase(it);
      return;
    }
    // After close_webview the label is already gone and this does nothing; it matters when the
    // widget was destroyed together with its window.
    webview_labels_.erase(label);
    webview_urls_.erase(label);
    webview_bounds_.erase(label);
    webview_generation_.erase(label);
  }
  children_.erase(label);
}

bool GtkShell::has_webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return webview_labels_.contains(label);
}

void GtkShell::set_webview_bounds(const std::string& label, const Bounds& bounds) {
  {
    std::lock_guard lock(mutex_);
    // Bounds are kept for a known label only; an unknown one would leave an entry that no view
    // owns.
    if (webview_labels_.contains(label)) webview_bounds_[label] = bounds;
  }
  on_main([this, label, bounds] {
    if (auto* c = child(label)) place(*c, bounds);
  });
}

void GtkShell::show_webview(const std::string& label) {
  on_main([this, label] {
    if (auto* c = child(label)) gtk_widget_show(GTK_WIDGET(c->view));
  });
}

void GtkShell::hide_webview(const std::string& label) {
  on_main([this, label] {
    // Only hides the widget: the page stays loaded, the label stays taken and show_webview brings
    // it back.
    if (auto* c = child(label)) gtk_widget_hide(GTK_WIDGET(c->view));
  });
}

void GtkShell::focus_webview(const std::string& label) {
  on_main([this, label] {
    if (auto* c = child(label)) gtk_widget_grab_focus(GTK_WIDGET(c->view));
  });
}

void GtkShell::load_webview_url(const std::string& label, const std::string& url) {
  // The same rule as at creation, so a view cannot be steered to a local address later. There is
  // no result to return, so the refusal is logged.
  if (!is_web_address(url)) {
    core::log::warn(kLogTarget, "Refused to load {} in child web view \"{}\"", url, label);
    return;
  }
  on_main([this, label, url] {
    if (auto* c = child(label)) webkit_web_view_load_uri(c->view, url.c_str());
  });
}

// Success means that the label is known, not that the script ran. Use eval_webview_result when the
// outcome matters.
std::expected<void, std::string> GtkShell::eval_webview(const std::string& label, const std::string& script) {
  if (!has_webview(label)) return std::unexpected(fmt::format("webview not found: {}", label));
  on_main([this, label, script] {
    if (auto* c = child(label)) evaluate(c->view, script);
  });
  return {};
}

void GtkShell::set_webview_title_handler(const std::string& label,
                                         std::function<void(const std::string& title)> handler) {
  on_main([this, label, handler = std::move(handler)] {
    // Takes effect at the next title change; the current title is not reported again. An unknown
    // label is ignored.
    if (auto* c = child(label)) c->on_title = handler;
  });
}

void GtkShell::clear_webview_data(const std::string& label) {
  on_main([this, label] {
    // The label only has to name a live child view; it does not limit what is cleared.
    if (!child(label)) return;
    // The module views share one session: clearing is for all of them, as a sign-out needs.
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(module_context());
    // Passes no callback and does not touch clears_running_, so new views do not wait for this
    // clearing as they do for clear_remote_web_data.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  });
}

}  // namespace platform::shell::gtk
