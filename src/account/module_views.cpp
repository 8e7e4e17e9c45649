/*
 * Opens the module webviews, follows them through sign-in and shows each one when its page is
 * ready. create_module_webview makes a hidden view whose callbacks lead to on_page_load and
 * on_title; pages signal through specially prefixed titles, and drain_webview fetches their queued
 * notifications and calls. mark_ready is the common end of the successful paths, and
 * watch_until_ready reaches it when no signal comes. Background tasks share state() with the
 * callbacks, so its sets and maps are touched under their own mutexes, and the shell is called
 * after the lock is released.
 */
#include "account/module_views.h"

#include <fmt/format.h>

#include <charconv>
#include <thread>

#include "account/desktop_session.h"
#include "account/hosts.h"
#include "account/page_scripts.h"
#include "app/app_handle.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/unicode_text.h"
#include "core/url.h"

namespace parvolen::modules {
namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr const char* kTarget = "app_lib::parvolen::modules";
constexpr std::string_view kSignalPrefix = "parvolen-desktop:";
constexpr auto kWatchdog = 10s;
constexpr auto kDeferredLoad = 20s;
constexpr auto kSessionPoll = 200ms;

std::string view_label(Module module) { return std::string(label(module)); }

// The page the view shows now, as the shell knows it: what the page itself claims counts for nothing.
struct Where {
  std::string host;
  std::string path;
};
// No value means the shell has no address for the view; an empty Where means the address could not
// be parsed, which counts as a page off the workspace.
std::optional<Where> where(app::AppHandle& app, Module module) {
  auto current = app.shell().webview_url(view_label(module));
  if (!current) return std::nullopt;
  auto parsed = core::url::Url::parse(*current);
  if (!parsed) return Where{};
  return Where{parsed->host().value_or(""), parsed->path()};
}

bool on_workspace(const std::optional<Where>& page) {
  // The test for an empty host is needed because hosts::name() gives "" for a refused setting, and
  // two empty names would otherwise match.
  return page && !page->host.empty() && page->host == hosts::name(hosts::kWorkspace);
}

void after(app::AppHandle& app, std::chrono::milliseconds delay, std::function<void()> task) {
  app.runtime().spawn_blocking([delay, task = std::move(task)] {
    core::sleep_for(clock(), delay);
    task();
  });
}

void retry_after_login_error(app::AppHandle& app, Module module, std::uint32_t attempt, std::string address) {
  // Spreads the retries out so the modules do not all return to the proxy together: position 2 on
  // attempt 1 waits 2 * 1500 + 500 = 3500 ms.
  const auto delay = std::chrono::milliseconds(position(module) * 1500 + attempt * 500);
  after(app, delay, [&app, module, address = std::move(address)] {
    // Calendar goes ahead without waiting; the others give it up to ten seconds to establish a
    // session they can use.
    if (module != Module::calendar) wait_for_web_session(10s);
    app.shell().load_webview_url(view_label(module), address);
  });
}

void restore_web_session_silently(app::AppHandle& app) {
  app.runtime().spawn_blocking([&app] {
    const bool restored = desktop_session::restore_web_session(app);
    // Set before the running flag is cleared: in the reverse order both would be false for a
    // moment, and another view reaching the sign-in page could start a second restore.
    state().silent_restore_tried = true;
    state().silent_restore_running = false;
    if (restored) {
      core::log::info(kTarget, "Signed the parvolen pages in again from the desktop sign-in");
      reload_modules_waiting_for_login(app);
    } else {
      // The silent way failed, so the badges now tell the interface that the user has to sign in.
      update_badges(app, [](ModuleBadges& badges) { badges.needs_web_login = true; });
    }
  });
}

// After a ready signal: the modules that sat on the sign-in page load their module again.
void reload_after_ready(app::AppHandle& app, Module signalling) {
  std::set<Module> waiting;
  {
    std::lock_guard lock(state().login_page_mutex);
    // The module that signalled is already showing its page, so it is taken out before the rest
    // are collected for reloading.
    state().on_login_page.erase(signalling);
    // Emptying the set under the lock lets the shell calls below run without it, and a module that
    // lands on the sign-in page again can add itself anew.
    waiting.swap(state().on_login_page);
  }
  auto& shell = app.shell();
  for (Module module : waiting) {
    auto address = url(module);
    if (!shell.has_webview(view_label(module)) || !address) continue;
    core::log::info(kTarget, "Retrying parvolen {} now that a session exists", display_name(module));
    state().set_ready(module, false);
    // show() hides the other modules, so only the wanted one can be in view while it reloads.
    if (state().wanted_module() == module) shell.hide_webview(view_label(module));
    shell.load_webview_url(view_label(module), *address);
  }
  update_badges(app, [](ModuleBadges& badges) { badges.needs_web_login = false; });
}

// A module view that ends up on a workspace start page is taken to mean that the module is not
// enabled. Trailing slashes are dropped first, so "/home/" matches "/home" and "/" becomes empty.
void check_still_on_module(app::AppHandle& app, Module module, const Where& page) {
  std::string_view trimmed = page.path;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  if (page.host == hosts::name(hosts::kWorkspace) && (trimmed.empty() || trimmed == "/home" || trimmed == "/dashboard"))
    mark_unavailable(app, module);
}

// Absent and null both give no value; another type throws, and handle_bridge_call turns that into
// a warning.
std::optional<std::string> optional_text(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(fmt::format("invalid type for `{}`, expected a string", key));
  return it->get<std::string>();
}

// Builds a fresh object from the known fields, so other keys sent by the page go no further. Only
// the title is required; missing texts become null and missing names an empty list.
Json read_start_notes(const Json& data) {
  if (!data.is_object()) throw std::invalid_argument("expected an object");
  auto title = data.find("title");
  if (title == data.end()) throw std::invalid_argument("missing field `title`");
  if (!title->is_string()) throw std::invalid_argument("invalid type for `title`, expected a string");
  Json names = Json::array();
  if (auto it = data.find("attendeeNames"); it != data.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("invalid type for `attendeeNames`, expected a list");
    for (const auto& name : *it) {
      if (!name.is_string()) throw std::invalid_argument("invalid type in `attendeeNames`, expected a string");
      names.push_back(name);
    }
  }
  const auto text = [&](const char* key) {
    auto value = optional_text(data, key);
    return value ? Json(*value) : Json(nullptr);
  };
  Json request = Json::object();
  request["title"] = *title;
  request["eventKey"] = text("eventKey");
  request["appointmentId"] = text("appointmentId");
  request["startTime"] = text("startTime");
  request["endTime"] = text("endTime");
  request["attendeeNames"] = names;
  request["meetingLink"] = text("meetingLink");
  return request;
}

void handle_bridge_call(app::AppHandle& app, const std::string& action, const Json& data) {
  if (action == "startNotes") {
    Json request;
    try {
      request = read_start_notes(data);
    } catch (const std::exception& error) {
      core::log::warn(kTarget, "Unreadable startNotes call from the web app: {}", error.what());
      return;
    }
    core::log::info(kTarget, "Web app asked to take notes for \"{}\"", request["title"].get<std::string>());
    if (request["meetingLink"].is_string()) {
      // A link that does not parse or is not https is not opened, but the request for notes still
      // goes on to the main window.
      auto link = core::url::Url::parse(request["meetingLink"].get<std::string>());
      if (link && link->scheme() == "https") open_externally(app, link->href());
    }
    try {
      app.emit_to("main", "parvolen-start-notes", request);
    } catch (const std::exception& error) {
      core::log::warn(kTarget, "Could not hand the meeting to the recorder: {}", error.what());
    }
    return;
  }
  if (action == "reportApps") {
    // All three flags are read before anything is stored, so a call with one bad field leaves the
    // badges as they were.
    bool flags[3];
    const char* keys[] = {"teamChat", "inbox", "time"};
    for (int i = 0; i < 3; ++i) {
      if (!data.is_object() || !data.contains(keys[i]) || !data[keys[i]].is_boolean()) {
        core::log::warn(kTarget, "Unreadable reportApps call from the web app: missing or invalid field `{}`", keys[i]);
        return;
      }
      flags[i] = data[keys[i]].get<bool>();
    }
    // From here on InboxPoll stops deriving the inbox's availability from the account's sources.
    state().web_apps_reported = true;
    update_badges(app, [&](ModuleBadges& badges) {
      badges.chat_available = flags[0];
      // The count goes with the module, so no old unread number stays on one that is switched off.
      if (!flags[0]) badges.chat = 0;
      badges.inbox_available = flags[1];
      if (!flags[1]) badges.inbox = 0;
      badges.time_available = flags[2];
    });
    return;
  }
  core::log::warn(kTarget, "Unknown call from the web app: {}", action);
}

}  // namespace

std::expected<PlacementBounds, std::string> read_bounds(const Json& value) {
  PlacementBounds bounds;
  // The order matches both the array form and the key list below; the loops rely on it to store
  // each number in the right field.
  double* fields[] = {&bounds.x, &bounds.y, &bounds.width, &bounds.height, &bounds.viewport_height};
  if (value.is_array()) {
    // The fifth number, the viewport height, may be left out and then keeps its default.
    if (value.size() < 4 || value.size() > 5)
      return std::unexpected(std::string("invalid length, expected 4 or 5 numbers"));
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_number()) return std::unexpected(std::string("invalid type: expected a number"));
      *fields[i] = value[i].get<double>();
    }
    return bounds;
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected struct Bounds"));
  const char* keys[] = {"x", "y", "width", "height", "viewportHeight"};
  for (int i = 0; i < 5; ++i) {
    auto it = value.find(keys[i]);
    // Only viewportHeight, at index 4, may be absent or null; a null in the other four is refused
    // as not a number.
    if (it == value.end() || (i == 4 && it->is_null())) {
      if (i == 4) continue;
      return std::unexpected(fmt::format("missing field `{}`", keys[i]));
    }
    if (!it->is_number()) return std::unexpected(fmt::format("invalid type for `{}`: expected a number", keys[i]));
    *fields[i] = it->get<double>();
  }
  return bounds;
}

// Converts a place measured in the interface's viewport into one in the window. When the main
// webview is 900 high and the interface reports 860, the difference of 40 is added, so y 10
// becomes 50.
platform::shell::Bounds child_rect(app::AppHandle& app, const PlacementBounds& bounds) {
  double offset = 0;
  auto& shell = app.shell();
  if (auto main_view = shell.webview_bounds("main"); main_view && shell.window_scale_factor("main")) {
    const double height = main_view->height;
    // A viewport height of 0 means it was not given, and nothing is shifted.
    if (bounds.viewport_height > 0 && height > bounds.viewport_height) offset = height - bounds.viewport_height;
  }
  // Width and height are raised to at least 1, so a collapsed or negative placement still gives a
  // usable rectangle.
  return {bounds.x, bounds.y + offset, std::max(bounds.width, 1.0), std::max(bounds.height, 1.0)};
}

std::expected<void, std::string> create_module_webview(app::AppHandle& app, Module module,
                                                       const PlacementBounds& bounds) {
  auto& shell = app.shell();
  if (!shell.has_window("main")) return std::unexpected(std::string("Main window is not available"));
  std::optional<std::string> target;
  {
    // A path left by open_path is used once and removed, so a view created again later opens the
    // module's usual address.
    std::lock_guard lock(state().pending_mutex);
    if (auto it = state().pending_path.find(module); it != state().pending_path.end()) {
      target = it->second;
      state().pending_path.erase(it);
    }
  }
  if (!target) {
    auto address = url(module);
    if (!address) return std::unexpected(address.error());
    target = *address;
  }
  bool deferred = false;
  // With no session known and another module's view still not ready, this one starts on a blank
  // page and waits. For example, an inbox opened while calendar is still signing in is deferred.
  if (!state().web_session_ready) {
    for (Module other : kAll) {
      if (other != module && shell.has_webview(view_label(other)) && !state().is_ready(other)) deferred = true;
    }
  }
  const bool dark = state().dark_theme;
  platform::shell::ChildViewOptions view;
  view.parent = "main";
  view.label = view_label(module);
  view.url = deferred ? "about:blank" : *target;
  view.bounds = child_rect(app, bounds);
  // The current theme is written into the page script, so the page can start in the right colours.
  view.init_scripts = {bridge_script(), page_script(module, dark)};
  view.background =
      dark ? std::array<std::uint8_t, 4>{18, 20, 23, 255} : std::array<std::uint8_t, 4>{250, 248, 244, 255};
  view.user_agent = std::string(desktop_session::kUserAgent);
  view.on_page_load = [&app, module](const std::string& address, bool finished) {
    on_page_load(app, module, address, finished);
  };
  view.on_title = [&app, module](const std::string& title) { on_title(app, module, title); };
  // Windows the page tries to open go to open_externally rather than becoming views of the
  // application.
  view.on_new_window = [&app](const std::string& address) { open_externally(app, address); };
  if (auto made = shell.create_child_view(view); !made)
    return std::unexpected(fmt::format("Could not open {}: {}", display_name(module), made.error()));
  // Stays hidden until mark_ready or show() reveals it, so a half-loaded or sign-in page is not
  // shown meanwhile.
  shell.hide_webview(view.label);
  if (!deferred) {
    watch_until_ready(app, module);
  } else {
    core::log::info(kTarget, "parvolen {} waits for the first sign-in", display_name(module));
    app.runtime().spawn_blocking([&app, module, address = *target] {
      // The wait ends after 20 seconds even without a session, and the page is then loaded all the
      // same.
      wait_for_web_session(kDeferredLoad);
      // The view may have been closed during the wait.
      if (!app.shell().has_webview(view_label(module))) return;
      app.shell().load_webview_url(view_label(module), address);
      // The watch starts only after the real address is loaded; earlier, its ten seconds would run
      // out on the blank page.
      watch_until_ready(app, module);
    });
  }
  return {};
}

void on_page_load(app::AppHandle& app, Module module, const std::string& address, bool finished) {
  if (!finished) return;
  auto parsed = core::url::Url::parse(address);
  // The blank page of a deferred view must stop here: it has no host, so the last line of this
  // method would mark it ready.
  if (parsed && parsed->scheme() == "about") return;
  auto& shell = app.shell();
  (void)shell.eval_webview(view_label(module), theme_call(state().dark_theme));
  const std::string host = parsed ? parsed->host().value_or("") : "";
  const std::string page_path = parsed ? parsed->path() : "";
  core::log::info(kTarget, "parvolen {} loaded {}{}", display_name(module), host, page_path);
  // An address under "/oauth2/" on the proxy is where a failed sign-in ends up, so the module's
  // own address is tried again.
  if (!host.empty() && host == hosts::name(hosts::kSignInProxy) && page_path.starts_with("/oauth2/")) {
    std::uint32_t attempt;
    {
      std::lock_guard lock(state().retries_mutex);
      attempt = ++state().login_retries[module];
    }
    // Attempts 1 and 2 are retried; the third is marked ready so that the user sees the proxy's
    // error page.
    if (attempt > 2) {
      core::log::warn(kTarget, "parvolen {} login kept failing; showing the error", display_name(module));
      mark_ready(app, module);
      return;
    }
    core::log::warn(kTarget, "parvolen {} login failed at the proxy; retrying ({})", display_name(module), attempt);
    if (auto target = url(module)) retry_after_login_error(app, module, attempt, *target);
    return;
  }
  // Reaching the sign-in page shows that there is no session. The module is noted in on_login_page
  // so that a later ready signal or sign-in loads it again.
  if (!host.empty() && host == hosts::name(hosts::kSignIn)) {
    auto& s = state();
    s.web_session_ready = false;
    {
      std::lock_guard lock(s.login_page_mutex);
      s.on_login_page.insert(module);
    }
    // Several views can arrive here at once; the exchange lets the one that finds the flag clear
    // start the restore. While it runs neither branch applies, so the user is not prompted too
    // early.
    if (!s.silent_restore_tried && !s.silent_restore_running.exchange(true)) {
      restore_web_session_silently(app);
    } else if (s.silent_restore_tried && !s.silent_restore_running) {
      update_badges(app, [](ModuleBadges& badges) { badges.needs_web_login = true; });
    }
    return;
  }
  // A workspace page has to send its "ready" signal first, since loading ends before the module is
  // drawn. A page elsewhere sends none that would be believed, so it is shown at once.
  if (host.empty() || host != hosts::name(hosts::kWorkspace)) mark_ready(app, module);
}

void on_title(app::AppHandle& app, Module module, const std::string& title) {
  if (title.starts_with(kSignalPrefix)) {
    const std::string_view signal = std::string_view(title).substr(kSignalPrefix.size());
    // The page has something queued; fetching it now saves waiting for the next tick of the
    // background loop.
    if (signal == "bridge") {
      drain_webview(app, module);
      return;
    }
    if (signal != "ready" && signal != "unavailable") return;
    // A page raises these signals only on the workspace; any other page that does is not believed.
    if (!on_workspace(where(app, module))) {
      core::log::warn(kTarget, "Ignored the \"{}\" signal of parvolen {} from a page off the workspace", signal,
                      display_name(module));
      return;
    }
    if (signal == "ready") {
      core::log::info(kTarget, "parvolen {} is ready", display_name(module));
      // Releases the tasks held in wait_for_web_session, which may then load their own modules.
      state().web_session_ready = true;
      mark_ready(app, module);
      reload_after_ready(app, module);
    } else {
      mark_unavailable(app, module);
    }
    return;
  }
  // Only the chat page's title is read for an unread count.
  if (module != Module::chat) return;
  const std::uint32_t count = parse_title_count(title);
  update_badges(app, [count](ModuleBadges& badges) { badges.chat = count; });
}

// Reads a leading count in parentheses: "(12) Chat" gives 12 and "(+3) Chat" gives 3. A title
// without one, or with other text inside as in "(1 new)", gives 0.
std::uint32_t parse_title_count(std::string_view title) {
  if (!title.starts_with('(')) return 0;
  const std::size_t close = title.find(')');
  if (close == std::string_view::npos) return 0;
  std::string_view inside = core::unicode::trim(title.substr(1, close - 1));
  if (inside.starts_with('+')) inside.remove_prefix(1);
  if (inside.empty()) return 0;
  std::uint32_t count = 0;
  auto [end, error] = std::from_chars(inside.data(), inside.data() + inside.size(), count);
  // Also covers a number too large for 32 bits, which from_chars reports as an error.
  if (error != std::errc() || end != inside.data() + inside.size()) return 0;
  return count;
}

// The theme is applied again with every drain. The last expression is the script's result: null on
// a page without the bridge, which handle_drained ignores because it is not an object.
void drain_webview(app::AppHandle& app, Module module) {
  const std::string script =
      theme_call(state().dark_theme) + " window.__parvolenDesktop ? window.__parvolenDesktop.drain() : null";
  app.shell().eval_webview_result(view_label(module), script, [&app, module](auto answer) {
    if (answer) handle_drained(app, module, *answer);
  });
}

void handle_drained(app::AppHandle& app, Module module, const std::string& json_text) {
  // The last argument turns exceptions off, so a malformed answer comes back as a discarded value.
  const Json drained = Json::parse(json_text, nullptr, false);
  if (drained.is_discarded() || !drained.is_object()) return;
  // Everything is collected first and acted on only after the view's address has been checked.
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::pair<std::string, Json>> calls;
  const auto text_of = [](const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (auto list = drained.find("notifications"); list != drained.end() && list->is_array()) {
    for (const auto& notice : *list)
      if (notice.is_object()) notices.emplace_back(text_of(notice, "title"), text_of(notice, "body"));
  }
  if (auto list = drained.find("calls"); list != drained.end() && list->is_array()) {
    for (const auto& call : *list) {
      // One malformed call drops the whole batch, the notifications already collected included.
      if (!call.is_object() || !call.contains("action") || !call["action"].is_string()) return;
      // A call without data carries null, which the handlers reject as not an object.
      calls.emplace_back(call["action"].get<std::string>(), call.value("data", Json(nullptr)));
    }
  }
  // The page's own "host" and "path" could say anything: the view's address decides. A page of another
  // site must not speak as the application, so its notifications go the way of its calls.
  const auto page = where(app, module);
  if (!page) return;
  if (on_workspace(page)) {
    for (const auto& [title, body] : notices) notify(app, title, body);
    for (const auto& [action, data] : calls) handle_bridge_call(app, action, data);
  } else {
    if (!notices.empty())
      core::log::warn(kTarget, "Ignored {} desktop notification(s) from {}", notices.size(), page->host);
    if (!calls.empty()) core::log::warn(kTarget, "Ignored {} desktop call(s) from {}", calls.size(), page->host);
  }
  // Comes last because it may close the view. It runs even when nothing was queued, so each drain
  // that gets this far also notices a module that was sent back to a start page.
  check_still_on_module(app, module, *page);
}

void mark_ready(app::AppHandle& app, Module module) {
  // Recorded even when the module is not wanted, so a later show() can display it at once.
  state().set_ready(module, true);
  if (state().wanted_module() != module) return;
  auto& shell = app.shell();
  const std::string view = view_label(module);
  if (shell.has_webview(view)) {
    shell.show_webview(view);
    shell.focus_webview(view);
  }
  // From here on the method only gathers sizes for the debug log; the window size is divided by
  // the scale to compare with the views' units.
  if (shell.has_window("main")) {
    const double scale = shell.window_scale_factor("main").value_or(1.0);
    const auto size = shell.window_inner_size("main");
    const auto main_view = shell.webview_bounds("main");
    const auto module_view = shell.webview_bounds(view);
    const auto describe = [](const std::optional<platform::shell::Bounds>& b) {
      return b ? fmt::format("{}x{} at {},{}", b->width, b->height, b->x, b->y) : std::string("none");
    };
    core::log::debug(kTarget, "module geometry: window outer {} inner {} (scale {}), main webview {}, module {}",
                     size ? fmt::format("{}x{}", size->first / scale, size->second / scale) : std::string("none"),
                     size ? fmt::format("{}x{}", size->first / scale, size->second / scale) : std::string("none"),
                     scale, describe(main_view), describe(module_view));
    // The answer arrives through a callback and is only logged.
    shell.eval_webview_result(view, "[innerWidth, innerHeight]", [](auto answer) {
      core::log::debug(kTarget, "module viewport (css px): {}", answer ? *answer : answer.error());
    });
  }
}

void mark_unavailable(app::AppHandle& app, Module module) {
  core::log::warn(kTarget, "parvolen {} is not available for this workspace", display_name(module));
  state().set_ready(module, false);
  update_badges(app, [module](ModuleBadges& badges) {
    // show() and prewarm() read this flag and refuse or skip the module from now on.
    badges.available(module) = false;
    if (module == Module::inbox) badges.inbox = 0;
    if (module == Module::chat) badges.chat = 0;
  });
  // Closed from a separate task, because this method can be running inside a callback of the very
  // view being closed.
  app.runtime().spawn_blocking([&app, module] {
    if (app.shell().has_webview(view_label(module))) (void)app.shell().close_webview(view_label(module));
  });
}

// Looks twice, ten seconds apart: the first time it reloads the page, the second time it shows
// whatever is there, about 20 seconds after the start.
void watch_until_ready(app::AppHandle& app, Module module) {
  app.runtime().spawn_blocking([&app, module] {
    for (int pass = 0; pass < 2; ++pass) {
      core::sleep_for(clock(), kWatchdog);
      bool on_login;
      {
        std::lock_guard lock(state().login_page_mutex);
        on_login = state().on_login_page.contains(module);
      }
      // Nothing is left to watch once the view is closed or has become ready.
      if (!app.shell().has_webview(view_label(module)) || state().is_ready(module)) return;
      // A module on the sign-in page is left alone, since a reload would interrupt the sign-in; it
      // is loaded again once a session exists.
      if (on_login) return;
      auto address = url(module);
      // Without an address there is nothing to reload, so the view is shown on the first pass.
      if (pass == 0 && address) {
        core::log::warn(kTarget, "parvolen {} has not rendered; reloading it once", display_name(module));
        app.shell().load_webview_url(view_label(module), *address);
        continue;
      }
      core::log::warn(kTarget, "parvolen {} never signalled ready; showing it anyway", display_name(module));
      mark_ready(app, module);
      return;
    }
  });
}

// Returns in the same way whether the session came or the limit passed; callers go on to load
// their page in both cases.
void wait_for_web_session(std::chrono::milliseconds limit) {
  const auto start = clock().steady_now();
  while (!state().web_session_ready && clock().steady_now() - start < limit) core::sleep_for(clock(), kSessionPoll);
}

void reload_modules_waiting_for_login(app::AppHandle& app) {
  std::vector<Module> waiting;
  {
    std::lock_guard lock(state().login_page_mutex);
    // Copied and cleared under one lock, so a module that reaches the sign-in page again during
    // the reload is recorded as a new entry.
    waiting.assign(state().on_login_page.begin(), state().on_login_page.end());
    state().on_login_page.clear();
  }
  update_badges(app, [](ModuleBadges& badges) { badges.needs_web_login = false; });
  if (waiting.empty()) return;
  // Makes the waits below last until a reloaded page signals ready; a flag left true would let all
  // the modules load together.
  state().web_session_ready = false;
  auto& shell = app.shell();
  for (Module module : waiting) {
    state().set_ready(module, false);
    if (shell.has_webview(view_label(module))) shell.hide_webview(view_label(module));
  }
  app.runtime().spawn_blocking([&app, waiting] {
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      // The first module loads at once and the others wait up to ten seconds each. Once it has
      // signalled ready, the rest follow without delay.
      if (i > 0) wait_for_web_session(10s);
      auto address = url(waiting[i]);
      // Checked at each turn, since a view may be closed while the earlier modules load.
      if (!app.shell().has_webview(view_label(waiting[i])) || !address) continue;
      app.shell().load_webview_url(view_label(waiting[i]), *address);
      watch_until_ready(app, waiting[i]);
    }
  });
}

std::string bridge_script() { return std::string(scripts::kBridge); }

std::string page_script(Module module, bool dark) {
  std::string source(scripts::kPage);
  const auto fill = [&](std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted text, so a value that contained its own placeholder
    // would not be replaced again without end.
    for (std::size_t at = source.find(placeholder); at != std::string::npos; at = source.find(placeholder, at))
      source.replace(at, placeholder.size(), value), at += value.size();
  };
  fill("__DARK__", dark ? "true" : "false");
  fill("__MODULE_PATH__", path(module));
  fill("__WORKSPACE_HOST__", hosts::name(hosts::kWorkspace));
  return source;
}

// The check before the call makes this do nothing on a page that does not define the function.
std::string theme_call(bool dark) {
  return fmt::format("window.__parvolenSetTheme && window.__parvolenSetTheme({});", dark ? "true" : "false");
}

}  // namespace parvolen::modules
