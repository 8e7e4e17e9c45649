/*
 * Keeps windows, web views, trays, dialogs and the like as plain records instead of drawing them,
 * and reports them as one JSON snapshot. Two locks split the state: loop_mutex_ covers the task
 * queue and exit code, state_mutex_ the records. Work that calls out to handlers is mostly posted
 * to the queue, which run() drains on the GLib loop, one task at a time. Neither lock is
 * recursive, so handlers are called, and tasks posted, after the records' lock is released.
 * Scripts feed answers and simulated user or page actions through the same queue.
 */
#include "platform/shell/headless/headless_shell.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/ids.h"
#include "core/log.h"
#include "core/paths.h"

namespace platform::shell::headless {
namespace {

constexpr std::string_view kTarget = "app_lib::shell::headless";

Json menu_json(const std::vector<MenuItem>& items) {
  // Indexed by the enumerator's integer value, so the order here must match MenuItem::Kind. A new
  // kind needs its name at the same position, or the lookup below reads the wrong entry or runs
  // past the array.
  static constexpr const char* kKinds[] = {"normal", "check", "separator", "submenu", "standard"};
  Json out = Json::array();
  for (const auto& item : items) {
    Json entry = {{"kind", kKinds[static_cast<int>(item.kind)]},
                  {"id", item.id},
                  {"text", item.text},
                  {"enabled", item.enabled},
                  {"checked", item.checked}};
    entry["accelerator"] = item.accelerator ? Json(*item.accelerator) : Json();
    // Submenus are rendered by recursion, to whatever depth the items have. An item without
    // children gets no "items" key at all, so a reader must not expect an empty array, even for a
    // submenu.
    if (!item.items.empty()) entry["items"] = menu_json(item.items);
    if (item.kind == MenuItem::Kind::standard) entry["role"] = item.role;
    out.push_back(std::move(entry));
  }
  return out;
}

Json bounds_json(const Bounds& b) { return {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}}; }

const char* dialog_kind(FileDialogOptions::Kind kind) {
  switch (kind) {
    case FileDialogOptions::Kind::open_file:
      return "open_file";
    case FileDialogOptions::Kind::open_folder:
      return "open_folder";
    case FileDialogOptions::Kind::save_file:
      return "save_file";
  }
  // A value that matches none of the cases is recorded as an open-file dialog, so the function
  // never returns null.
  return "open_file";
}

}  // namespace

// Variables that are unset or empty leave the defaults of Options in place. Nothing here fails: a
// bad port or a missing runtime folder is logged, and the shell still starts.
Options options_from_env() {
  Options options;
  if (const char* port = std::getenv("PARVOLEN_HEADLESS_PORT"); port && *port) {
    char* end = nullptr;
    long value = std::strtol(port, &end, 10);
    // The whole string must be a decimal number: "8080" passes, while "80x" stops at the x and is
    // refused. "70000" is out of range, and a number too big for long is clamped by strtol to a
    // value that is out of range too. "0" is accepted and means any free port.
    if (*end == '\0' && value >= 0 && value <= 65535) {
      options.port = static_cast<int>(value);
    } else {
      core::log::warn(kTarget, "PARVOLEN_HEADLESS_PORT \"{}\" is not a port number; using any free port", port);
    }
  }
  if (const char* token = std::getenv("PARVOLEN_HEADLESS_TOKEN"); token && *token) options.token = token;
  if (auto dir = core::paths::runtime_dir())
    options.url_file = *dir / "headless-url";
  else
    core::log::error(kTarget, "the page address is not written: {}", dir.error());
  return options;
}

std::string HeadlessShell::url() const { return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_); }

// --- loop ---

int HeadlessShell::run() {
  {
    // Set before the ready event is fired, so that on_main_thread() already answers true inside
    // the ready handlers, and so that tasks they post schedule a drain themselves.
    std::lock_guard lock(loop_mutex_);
    main_thread_ = std::this_thread::get_id();
    loop_running_ = true;
  }
  // GLib's default context: the native dictation module's deferred work (timers, accessibility and
  // clipboard events) runs there, as it does under the desktop shell's loop.
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Ready is fired directly, not posted, so its handlers run before any task that was queued ahead
  // of run(). The schedule_drain() call that follows picks up those earlier tasks; if a ready
  // handler has already scheduled a drain, it does nothing.
  run_event(RunEventKind::ready, 0);
  schedule_drain();
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  int code = 0;
  {
    std::lock_guard lock(loop_mutex_);
    // The code stays set after the loop ends, so post() goes on refusing tasks from then on. Zero
    // is returned if the loop stopped without a recorded code.
    code = exit_code_.value_or(0);
    // Tasks still queued are destroyed without being run, so their completion callbacks are never
    // called.
    tasks_.clear();
    loop_running_ = false;
  }
  closing_ = true;  // calls still waiting for the core are answered as refused
  uploads_.clear();
  return code;
}

// Posted tasks run in order from one idle source on the default context; a new source is added only
// when none is pending.
void HeadlessShell::schedule_drain() {
  {
    std::lock_guard lock(loop_mutex_);
    // The flag is tested and set in one hold of the lock, so two threads posting at once cannot
    // both add a source.
    if (drain_pending_ || tasks_.empty()) return;
    drain_pending_ = true;
  }
  // Default priority is higher than GLib's usual idle priority, so tasks take turns with timers
  // and other ordinary events instead of waiting until those are done. The source holds a bare
  // pointer to the shell, which must still exist when it fires.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<HeadlessShell*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Takes tasks one by one until the queue is empty or an exit code is set. drain_pending_ stays
// true while a task runs, so a task that posts another only appends to the queue, and this same
// loop runs it next in order without a second source.
void HeadlessShell::drain() {
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(loop_mutex_);
      // Checked before each task, so once an exit code is set nothing further runs, not even tasks
      // queued earlier than the exit was decided.
      if (exit_code_) {
        tasks_.clear();
        drain_pending_ = false;
        if (loop_) g_main_loop_quit(loop_);
        return;
      }
      if (tasks_.empty()) {
        // Cleared in the same hold of the lock that found the queue empty. A post() arriving just
        // after sees false and adds a new source; with a gap between the two steps its task could
        // be left waiting.
        drain_pending_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with loop_mutex_ released, because tasks commonly call post() or request_exit(), which
    // take it again.
    task();
  }
}

// May be called from any thread and never runs the task on the caller's stack. Once an exit code
// is set the task is silently dropped, so a caller must not count on its callback being called.
void HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(loop_mutex_);
    if (exit_code_) return;
    tasks_.push_back(std::move(task));
    if (!loop_running_) return;  // run() drains what was posted before it started
  }
  schedule_drain();
}

// Answers false before run() starts and after it ends, even on the thread that called it.
bool HeadlessShell::on_main_thread() const {
  std::lock_guard lock(loop_mutex_);
  return loop_running_ && std::this_thread::get_id() == main_thread_;
}

// Exit is a queued task, so work posted earlier runs first. Handlers of exit_requested can veto it
// through the prevent flag, and the loop then carries on as if nothing was asked. Of several
// requests, the first one not vetoed decides the code; later ones are dropped with the rest of the
// queue.
void HeadlessShell::request_exit(int code) {
  post([this, code] {
    bool prevent = false;
    RunEvent requested{RunEventKind::exit_requested, code, &prevent};
    fire(requested);
    if (prevent) return;
    // Fired while exit_code_ is still unset, so handlers can still post, but what they post is
    // discarded: the next pass of drain() sees the code and clears the queue.
    run_event(RunEventKind::exit, code);
    std::lock_guard lock(loop_mutex_);
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  });
}

// Fires at once on the calling thread. The null prevent pointer means these events cannot be
// vetoed, so a handler has to check it before writing.
void HeadlessShell::run_event(RunEventKind kind, int code) {
  RunEvent event{kind, code, nullptr};
  fire(event);
}

// Posted rather than fired, so handlers run later on the loop and may find that the window has
// changed again or is gone. The label is copied into the task for that reason.
void HeadlessShell::window_event(const std::string& label, WindowEventKind kind) {
  post([this, label, kind] {
    WindowEvent event{label, kind, nullptr};
    fire(event);
  });
}

// --- bridge ---

void HeadlessShell::deliver_impl(const std::optional<std::string>& window, const std::string& event, std::uint64_t id,
                                 const Json& payload) {
  Json frame = {{"event", event}, {"id", id}, {"payload", payload}};
  // One server-sent event: a single "data:" line holding the compact JSON, closed by an empty
  // line. Browsers dispatch the event only when they reach that empty line.
  streams_.publish(window, "data: " + core::to_compact(frame) + "\n\n");
}

// --- windows ---

std::expected<void, std::string> HeadlessShell::create_window(const WindowOptions& options) {
  {
    std::lock_guard lock(state_mutex_);
    if (windows_.contains(options.label)) {
      return std::unexpected(fmt::format("a window with the label `{}` already exists", options.label));
    }
    // The values follow the member order of Window: visible, focused, minimized, then
    // ignore_cursor_events. A field inserted among them shifts the rest. A hidden window never
    // starts focused: visible false with focus true gives focused false.
    Window window{options, options.visible, options.visible && options.focus, false, {}};
    if (window.focused) {
      // At most one window is focused in the record, so the others give it up before the new one
      // is added. This changes the record only; no blurred event is posted.
      for (auto& [label, other] : windows_) other.focused = false;
    }
    windows_.emplace(options.label, std::move(window));
  }
  return {};
}

bool HeadlessShell::has_window(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  return windows_.contains(label);
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(state_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

void HeadlessShell::show_window(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
}

// A hidden window also loses focus, and no other window receives it. The blurred event is sent
// only if this window had the focus, so hiding it twice reports it once.
void HeadlessShell::hide_window(const std::string& label) {
  bool blurred = false;
  {
    std::lock_guard lock(state_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    blurred = it->second.focused;
    it->second.visible = false;
    it->second.focused = false;
  }
  if (blurred) window_event(label, WindowEventKind::blurred);
}

// Focusing also shows and restores the window. One that already has the focus, or is unknown,
// returns early with no events.
void HeadlessShell::focus_window(const std::string& label) {
  std::vector<std::string> blurred;
  {
    std::lock_guard lock(state_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.focused) return;
    for (auto& [other_label, other] : windows_) {
      if (other.focused) blurred.push_back(other_label);
      other.focused = false;
    }
    it->second.focused = true;
    it->second.visible = true;
    it->second.minimized = false;
  }
  // Events go out after the lock is released, losses before the gain. With A focused, focusing B
  // queues blurred for A and then focused for B, and handlers see that order.
  for (const auto& other : blurred) window_event(other, WindowEventKind::blurred);
  window_event(label, WindowEventKind::focused);
}

void HeadlessShell::unminimize_window(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = false;
}

// Closing by the core destroys the window; the user's close button (POST /ipc/shell "close_window") asks
// first and may be prevented.
void HeadlessShell::close_window(const std::string& label) {
  std::function<void()> on_destroyed;
  {
    std::lock_guard lock(state_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Taken out first, since erasing the entry destroys the options that hold the handler.
    on_destroyed = it->second.remote.on_destroyed;
    windows_.erase(it);
    // Child views go with their parent, in the same hold of the lock, so no web view is left
    // pointing at a window that no longer exists. They get no event of their own.
    std::erase_if(webviews_, [&](const auto& entry) { return entry.second.parent == label; });
  }
  // The event is queued ahead of the window's own callback. Both run after the erase, so
  // has_window() is already false for this label unless it has been created anew.
  window_event(label, WindowEventKind::destroyed);
  if (on_destroyed) post(std::move(on_destroyed));
}

bool HeadlessShell::is_window_visible(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

void HeadlessShell::set_window_position(const std::string& label, int x, int y) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.options.x = x;
    it->second.options.y = y;
  }
}

void HeadlessShell::set_window_size(const std::string& label, int width, int height) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.options.width = width;
    it->second.options.height = height;
  }
}

void HeadlessShell::set_window_ignore_cursor_events(const std::string& label, bool ignore) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.ignore_cursor_events = ignore;
}

std::expected<void, std::string> HeadlessShell::eval(const std::string& label, const std::string& script) {
  std::lock_guard lock(state_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(fmt::format("window `{}` not found", label));
  // The script is only stored for recorded_state(); nothing runs it, so success means that the
  // window exists and not that the script worked.
  it->second.scripts.push_back(script);
  return {};
}

// --- child web views ---

std::expected<void, std::string> HeadlessShell::create_webview(const std::string& parent, const std::string& label,
                                                               const std::string& url, const Bounds& bounds) {
  std::lock_guard lock(state_mutex_);
  if (!windows_.contains(parent)) return std::unexpected(fmt::format("window `{}` not found", parent));
  // Labels must be free among both windows and web views, because webview_bounds() and
  // apply_page_event() look a label up in both maps and would otherwise reach only one of the two.
  if (webviews_.contains(label) || windows_.contains(label)) {
    return std::unexpected(fmt::format("a webview with the label `{}` already exists", label));
  }
  webviews_.emplace(label, Webview{parent, url, bounds, true, false, 0, {}, nullptr});
  return {};
}

std::expected<void, std::string> HeadlessShell::create_child_view(const ChildViewOptions& options) {
  // Registered whole, in one hold of the lock: a page event sent as soon as the view is seen reaches its handlers.
  std::lock_guard lock(state_mutex_);
  if (!windows_.contains(options.parent)) return std::unexpected(fmt::format("window `{}` not found", options.parent));
  if (webviews_.contains(options.label) || windows_.contains(options.label))
    return std::unexpected(fmt::format("a webview with the label `{}` already exists", options.label));
  // The title handler is kept in its own member, where set_webview_title_handler() can replace it.
  // The other handlers are read from view.options, which is why the whole options are stored as
  // well.
  Webview view{options.parent, options.url, options.bounds, true, false, 0, {}, options.on_title};
  view.options = options;
  view.is_remote = true;
  webviews_.emplace(options.label, std::move(view));
  return {};
}

std::expected<void, std::string> HeadlessShell::close_webview(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (webviews_.erase(label) == 0) return std::unexpected(fmt::format("webview `{}` not found", label));
  return {};
}

std::optional<std::string> HeadlessShell::webview_url(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) return it->second.url;
  return std::nullopt;
}

// Web views are looked up first, then windows. A window of 800 by 600 answers 0, 0, 800, 600,
// whatever its position on screen.
std::optional<Bounds> HeadlessShell::webview_bounds(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) return it->second.bounds;
  // A window's own page fills it.
  if (auto it = windows_.find(label); it != windows_.end())
    return Bounds{0, 0, double(it->second.options.width), double(it->second.options.height)};
  return std::nullopt;
}

// The result is settled now but handed over by a posted task, for an unknown label too, so the
// caller is never re-entered from this call.
void HeadlessShell::eval_webview_result(const std::string& label, const std::string& script, EvalDone done) {
  std::expected<std::string, std::string> answer;
  {
    std::lock_guard lock(state_mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end()) {
      answer = std::unexpected(fmt::format("webview `{}` not found", label));
    } else {
      it->second.scripts.push_back(script);
      // A page that scripted no answer has no bridge: its evaluation yields null.
      answer = "null";
      // Each evaluation uses up one scripted answer, oldest first. With "1" and "2" queued, three
      // evaluations yield "1", "2" and then "null".
      if (!it->second.eval_answers.empty()) {
        answer = std::move(it->second.eval_answers.front());
        it->second.eval_answers.pop_front();
      }
    }
  }
  post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

std::expected<void, std::string> HeadlessShell::clear_remote_web_data() {
  std::lock_guard lock(state_mutex_);
  ++remote_data_cleared_;
  return {};
}

std::expected<void, std::string> HeadlessShell::create_remote_window(const RemoteWindowOptions& options) {
  // Only these five fields are carried over, so visibility and focus come from the defaults of
  // WindowOptions.
  WindowOptions window;
  window.label = options.label;
  window.title = options.title;
  window.width = options.width;
  window.height = options.height;
  window.url = options.url;
  // Registered whole, in one hold of the lock: whoever sees the window can already reach its handlers.
  std::lock_guard lock(state_mutex_);
  if (windows_.contains(options.label))
    return std::unexpected(fmt::format("a window with the label `{}` already exists", options.label));
  Window made{window, window.visible, window.visible && window.focus, false, {}};
  if (made.focused) {
    for (auto& [label, other] : windows_) other.focused = false;
  }
  made.is_remote = true;
  made.user_agent = options.user_agent;
  // The handlers are read from here later: on_navigation by apply_page_event() and on_destroyed by
  // close_window().
  made.remote = options;
  windows_.emplace(options.label, std::move(made));
  return {};
}

// Empty has two meanings: the window is unknown, or no monitor has been scripted yet.
std::optional<Monitor> HeadlessShell::window_monitor(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  return monitor_;
}

std::optional<std::pair<int, int>> HeadlessShell::window_inner_size(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return std::pair{it->second.options.width, it->second.options.height};
}

std::optional<double> HeadlessShell::window_scale_factor(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  // Fixed for each known window; the scale of a scripted monitor does not change it.
  return 1.0;
}

void HeadlessShell::set_badge_count(std::optional<std::int64_t> count) {
  std::lock_guard lock(state_mutex_);
  badge_ = count;
}

// What a remote page did, on the main loop: the view's handlers hear it as they would from a page.
void HeadlessShell::apply_page_event(const PageEvent& event) {
  // Filled while the lock is held and run after it is released. Handlers may call back into the
  // shell, and the navigation lambdas take state_mutex_ again, so calling them under the lock
  // would deadlock.
  std::function<void()> call;
  {
    std::lock_guard lock(state_mutex_);
    if (auto window = windows_.find(event.label); window != windows_.end()) {
      // For a window only "navigate" counts, and only on a remote one; other events aimed at a
      // window are ignored.
      if (event.event != "navigate" || !window->second.is_remote) return;
      auto handler = window->second.remote.on_navigation;
      call = [this, handler, event] {
        // Without a handler every navigation is allowed. The handler runs before the lock is taken
        // in this lambda.
        const bool allowed = !handler || handler(event.url);
        std::lock_guard lock(state_mutex_);
        // Looked up again because the handler may have closed the window in the meantime; an
        // iterator kept from before could dangle.
        if (auto it = windows_.find(event.label); it != windows_.end()) {
          it->second.navigations.push_back({{"url", event.url}, {"allowed", allowed}});
          // A refused navigation is recorded with allowed false but leaves the address alone. From
          // page a, a refused move to b still reports a as the url.
          if (allowed) it->second.options.url = event.url;
        }
      };
    } else {
      auto it = webviews_.find(event.label);
      if (it == webviews_.end()) return;
      auto& view = it->second;
      // Both events update the address, and the handler's second argument tells them apart: false
      // for started, true for finished.
      if (event.event == "started" || event.event == "finished") {
        view.url = event.url;
        call = [handler = view.options.on_page_load, event] {
          if (handler) handler(event.url, event.event == "finished");
        };
      } else if (event.event == "title") {
        call = [handler = view.on_title, title = event.title] {
          if (handler) handler(title);
        };
      } else if (event.event == "eval_answer") {
        // Only queued, with no handler to call: eval_webview_result() takes it at a later
        // evaluation. An empty value is stored as "null", so the caller still gets JSON text.
        view.eval_answers.push_back(event.value.empty() ? "null" : event.value);
      } else if (event.event == "new_window") {
        view.new_windows.push_back(event.url);
        call = [handler = view.options.on_new_window, url = event.url] {
          if (handler) handler(url);
        };
      } else if (event.event == "navigate") {
        call = [this, handler = view.options.on_navigation, event] {
          const bool allowed = !handler || handler(event.url);
          std::lock_guard lock(state_mutex_);
          if (auto it = webviews_.find(event.label); it != webviews_.end()) {
            it->second.navigations.push_back({{"url", event.url}, {"allowed", allowed}});
            if (allowed) it->second.url = event.url;
          }
        };
      }
    }
  }
  // Still empty for an eval_answer or an event name that matched no branch.
  if (call) call();
}

bool HeadlessShell::has_webview(const std::string& label) const {
  std::lock_guard lock(state_mutex_);
  return webviews_.contains(label);
}

void HeadlessShell::set_webview_bounds(const std::string& label, const Bounds& bounds) {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) it->second.bounds = bounds;
}

void HeadlessShell::show_webview(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) it->second.visible = true;
}

void HeadlessShell::hide_webview(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) {
    it->second.visible = false;
    it->second.focused = false;
  }
}

// Focus among web views is kept apart from window focus and spans the views of all windows. No
// event is posted, and a hidden view stays hidden.
void HeadlessShell::focus_webview(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return;
  for (auto& [other_label, other] : webviews_) other.focused = false;
  it->second.focused = true;
}

// Sets the address directly: on_navigation is not asked and nothing is added to the view's
// navigations, unlike a "navigate" page event.
void HeadlessShell::load_webview_url(const std::string& label, const std::string& url) {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) it->second.url = url;
}

std::expected<void, std::string> HeadlessShell::eval_webview(const std::string& label, const std::string& script) {
  std::lock_guard lock(state_mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::unexpected(fmt::format("webview `{}` not found", label));
  it->second.scripts.push_back(script);
  return {};
}

void HeadlessShell::set_webview_title_handler(const std::string& label,
                                              std::function<void(const std::string& title)> handler) {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) it->second.on_title = std::move(handler);
}

void HeadlessShell::clear_webview_data(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = webviews_.find(label); it != webviews_.end()) ++it->second.data_cleared;
}

// --- tray and menus ---

std::expected<void, std::string> HeadlessShell::create_tray(const TrayOptions& options) {
  std::lock_guard lock(state_mutex_);
  if (trays_.contains(options.id))
    return std::unexpected(fmt::format("a tray with the id `{}` already exists", options.id));
  trays_.emplace(options.id, Tray{options});
  return {};
}

std::expected<void, std::string> HeadlessShell::set_tray_menu(const std::string& id,
                                                              const std::vector<MenuItem>& menu) {
  std::lock_guard lock(state_mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected(fmt::format("tray `{}` not found", id));
  // Only the items are replaced; the on_menu handler given at creation stays and receives clicks
  // on the new menu.
  it->second.options.menu = menu;
  return {};
}

void HeadlessShell::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  std::lock_guard lock(state_mutex_);
  if (auto it = trays_.find(id); it != trays_.end()) it->second.options.tooltip = tooltip;
}

void HeadlessShell::set_tray_icon(const std::string& id, const std::string& icon_name) {
  std::lock_guard lock(state_mutex_);
  if (auto it = trays_.find(id); it != trays_.end()) it->second.options.icon_name = icon_name;
}

// Items and handler are swapped in one hold of the lock, so a click never pairs a new menu with
// the old handler.
void HeadlessShell::set_app_menu(const std::vector<MenuItem>& menu, MenuHandler handler) {
  std::lock_guard lock(state_mutex_);
  app_menu_ = menu;
  app_menu_handler_ = std::move(handler);
}

// --- dialogs ---

void HeadlessShell::file_dialog(const FileDialogOptions& options, std::function<void(FileDialogResult)> done) {
  post([this, options, done = std::move(done)] {
    FileDialogResult answer;
    {
      std::lock_guard lock(state_mutex_);
      // The answer is taken when the task runs, not when the dialog is requested, so one scripted
      // in between still counts. With none queued the result stays empty, which reads as
      // cancelled.
      if (!file_answers_.empty()) {
        answer = std::move(file_answers_.front());
        file_answers_.pop_front();
      }
      Json filters = Json::array();
      for (const auto& filter : options.filters)
        filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
      dialogs_.push_back({{"type", "file"},
                          {"kind", dialog_kind(options.kind)},
                          {"title", options.title},
                          {"multiple", options.multiple},
                          {"filters", std::move(filters)},
                          {"answer", answer ? Json(*answer) : Json()}});
    }
    // Called last, with the lock released: the record above needs the answer before it is moved
    // away, and the callback may open another dialog.
    done(std::move(answer));
  });
}

void HeadlessShell::message_dialog(const MessageDialogOptions& options, std::function<void(int button)> done) {
  post([this, options, done = std::move(done)] {
    // Passed on when no answer is scripted; it is not an index of any button.
    int button = -1;
    {
      std::lock_guard lock(state_mutex_);
      if (!message_answers_.empty()) {
        button = message_answers_.front();
        message_answers_.pop_front();
      }
      dialogs_.push_back({{"type", "message"},
                          {"title", options.title},
                          {"message", options.message},
                          {"buttons", options.buttons},
                          {"answer", button}});
    }
    done(button);
  });
}

// --- notifications, clipboard, launch at login ---

std::expected<void, std::string> HeadlessShell::show_notification(const Notification& notification) {
  std::lock_guard lock(state_mutex_);
  notifications_.push_back(notification);
  return {};
}

std::expected<void, std::string> HeadlessShell::set_clipboard_text(const std::string& text) {
  std::lock_guard lock(state_mutex_);
  clipboard_ = text;
  return {};
}

// Reads the clipboard when the task runs, so text set after this call but before that task is what
// the callback gets.
void HeadlessShell::clipboard_text(std::function<void(std::optional<std::string>)> done) {
  post([this, done = std::move(done)] {
    std::optional<std::string> text;
    {
      std::lock_guard lock(state_mutex_);
      text = clipboard_;
    }
    done(std::move(text));
  });
}

std::expected<void, std::string> HeadlessShell::set_autostart(bool enabled) {
  std::lock_guard lock(state_mutex_);
  autostart_ = enabled;
  return {};
}

bool HeadlessShell::autostart_enabled() const {
  std::lock_guard lock(state_mutex_);
  return autostart_;
}

// Only counts the request and asks for an exit with code 0; no new process is started. The count
// goes up even if a handler then prevents the exit.
void HeadlessShell::relaunch() {
  {
    std::lock_guard lock(state_mutex_);
    ++relaunches_;
  }
  request_exit(0);
}

// --- recorded state and scripting ---

Json HeadlessShell::recorded_state() const {
  // Held for the whole snapshot, so its parts agree with one another. plugins() and
  // streams_.count() are called under it too, and must not take this lock themselves.
  std::lock_guard lock(state_mutex_);
  Json windows = Json::object();
  for (const auto& [label, w] : windows_) {
    windows[label] = {{"url", w.options.url},       {"title", w.options.title}, {"visible", w.visible},
                      {"focused", w.focused},       {"minimized", w.minimized}, {"width", w.options.width},
                      {"height", w.options.height}, {"scripts", w.scripts}};
    // Null means that no position was ever given, which is different from 0.
    windows[label]["x"] = w.options.x ? Json(*w.options.x) : Json();
    windows[label]["y"] = w.options.y ? Json(*w.options.y) : Json();
    windows[label]["ignore_cursor_events"] = w.ignore_cursor_events;
    if (w.is_remote) {
      windows[label]["user_agent"] = w.user_agent;
      windows[label]["navigations"] = w.navigations;
    }
  }
  Json webviews = Json::object();
  for (const auto& [label, v] : webviews_) {
    webviews[label] = {{"parent", v.parent},   {"url", v.url},         {"bounds", bounds_json(v.bounds)},
                       {"visible", v.visible}, {"focused", v.focused}, {"data_cleared", v.data_cleared},
                       {"scripts", v.scripts}};
    // These keys exist only for views made by create_child_view(); for others they are absent, not
    // null.
    if (v.is_remote) {
      Json background = nullptr;
      if (v.options.background) background = *v.options.background;
      webviews[label]["init_scripts"] = v.options.init_scripts;
      webviews[label]["user_agent"] = v.options.user_agent;
      webviews[label]["background"] = background;
      webviews[label]["navigations"] = v.navigations;
      webviews[label]["new_windows"] = v.new_windows;
    }
  }
  Json trays = Json::object();
  for (const auto& [id, t] : trays_) {
    trays[id] = {{"tooltip", t.options.tooltip}, {"icon", t.options.icon_name}, {"menu", menu_json(t.options.menu)}};
  }
  Json notifications = Json::array();
  for (const auto& n : notifications_) {
    notifications.push_back({{"title", n.title},
                             {"body", n.body},
                             {"icon", n.icon ? Json(*n.icon) : Json()},
                             {"sound", n.sound ? Json(*n.sound) : Json()}});
  }
  return {{"windows", windows},
          {"webviews", webviews},
          {"trays", trays},
          {"app_menu", menu_json(app_menu_)},
          {"notifications", notifications},
          {"clipboard", clipboard_ ? Json(*clipboard_) : Json()},
          {"monitor", monitor_ ? Json{{"x", monitor_->x},
                                      {"y", monitor_->y},
                                      {"width", monitor_->width},
                                      {"height", monitor_->height},
                                      {"scale", monitor_->scale}}
                               : Json()},
          {"dialogs", dialogs_},
          {"pending_answers", {{"file_dialog", file_answers_.size()}, {"message_dialog", message_answers_.size()}}},
          {"autostart", autostart_},
          {"badge", badge_ ? Json(*badge_) : Json()},
          {"remote_data_cleared", remote_data_cleared_},
          {"relaunches", relaunches_},
          {"plugins", plugins()},
          {"event_streams", streams_.count()}};
}

// Answers, clipboard and monitor are applied at once, while actions are queued. A dialog opened by
// a click in the same script therefore finds its answer waiting. The actions queue in a fixed
// order: tray click, menu click, close, reopen, then page events.
void HeadlessShell::apply_script(Script script) {
  {
    std::lock_guard lock(state_mutex_);
    for (auto& answer : script.file_dialogs) file_answers_.push_back(std::move(answer));
    for (int answer : script.message_dialogs) message_answers_.push_back(answer);
    // A script that leaves out the clipboard or the monitor keeps the current value; it cannot
    // reset either one to empty.
    if (script.clipboard) clipboard_ = std::move(script.clipboard);
    if (script.monitor) monitor_ = *script.monitor;
  }
  if (script.tray_click) {
    post([this, click = *script.tray_click] {
      MenuHandler handler;
      {
        std::lock_guard lock(state_mutex_);
        // The tray is looked up when the click is handled, so one unknown by then is skipped. The
        // handler is copied out, since it may change this very tray and needs the lock for that.
        if (auto it = trays_.find(click.tray); it != trays_.end()) handler = it->second.options.on_menu;
      }
      if (handler) handler(click.item);
    });
  }
  if (script.menu_click) {
    post([this, item = *script.menu_click] {
      MenuHandler handler;
      {
        std::lock_guard lock(state_mutex_);
        handler = app_menu_handler_;
      }
      if (handler) handler(item);
    });
  }
  if (script.close_window) {
    post([this, label = *script.close_window] {
      {
        std::lock_guard lock(state_mutex_);
        // An earlier task may have closed the window since the script was accepted; no close is
        // then requested.
        if (!windows_.contains(label)) return;
      }
      bool prevent = false;
      WindowEvent event{label, WindowEventKind::close_requested, &prevent};
      fire(event);
      // Unless a handler has set prevent, this goes through the same path as a close by the core,
      // including the destroyed event and the removal of child views.
      if (!prevent) close_window(label);
    });
  }
  if (script.reopen) post([this] { run_event(RunEventKind::reopen, 0); });
  // Each page event is a task of its own, in script order, so what one event's handler changes is
  // visible to the next.
  for (auto& event : script.page_events) post([this, event = std::move(event)] { apply_page_event(event); });
}

}  // namespace platform::shell::headless
