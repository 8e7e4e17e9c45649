/*
 * Keeps the process-wide state of the workspace modules and supplies what their views need:
 * addresses, badges, notifications, text previews and sign-out. Badge changes go through
 * update_badges, which compares the record before and after the change under its lock and
 * publishes only a difference; sign-out resets the record directly and publishes regardless. Locks
 * are released before the shell or the interface is called. The time used to hold back repeated
 * notifications comes from a replaceable clock.
 */
#include "account/modules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "account/desktop_session.h"
#include "account/hosts.h"
#include "app/app_handle.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/url.h"
#include "platform/shell/shell.h"

namespace parvolen::modules {
namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr const char* kTarget = "app_lib::parvolen::modules";
constexpr auto kNotificationMemory = 10s;
constexpr std::size_t kPreviewLength = 140;

struct Facts {
  std::string_view json;
  std::string_view label;
  std::string_view display;
  std::string_view path;
};
// Rows stand in the order of the Module enumerators, because facts() uses the enumerator's value
// as the index: Module::chat is 2 and picks the third row. A new or moved enumerator needs the
// same change here.
constexpr Facts kFacts[] = {{"calendar", "module-calendar", "Calendar", "/calendar"},
                            {"inbox", "module-inbox", "Inbox", "/conversations"},
                            {"chat", "module-chat", "Team Chat", "/team-chat"},
                            {"time", "module-time", "Time", "/projects"}};

const Facts& facts(Module module) { return kFacts[static_cast<int>(module)]; }

// Not owned, so a clock given to set_clock must outlive every later use. While this is null,
// clock() falls back to the system clock.
std::atomic<const core::Clock*> g_clock{nullptr};

// An unset flag becomes null, which keeps it distinct from a known false.
Json optional_flag(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

std::string workspace_base() {
  auto origin = hosts::origin(hosts::kWorkspace);
  return origin ? *origin : "https://" + std::string(hosts::kWorkspace.default_name);
}

}  // namespace

std::string_view json_value(Module module) { return facts(module).json; }
std::string_view label(Module module) { return facts(module).label; }
std::string_view display_name(Module module) { return facts(module).display; }
std::string_view path(Module module) { return facts(module).path; }
int position(Module module) { return static_cast<int>(module); }

std::optional<Module> from_json(std::string_view value) {
  for (Module module : kAll)
    if (json_value(module) == value) return module;
  return std::nullopt;
}

std::expected<std::string, std::string> url(Module module) {
  auto parsed = core::url::Url::parse(workspace_base() + std::string(path(module)) + "?shell=desktop");
  if (!parsed) return std::unexpected(std::string(core::url::describe(parsed.error())));
  return parsed->href();
}

// A backslash is refused because web address parsing reads it as a slash in http(s). The shell
// marker is appended as a query pair, not as plain text, so a query already there is kept:
// "/calendar?view=week" ends as "/calendar?view=week&shell=desktop".
std::optional<std::string> module_path_url(Module module, std::string_view requested) {
  if (!requested.starts_with(path(module)) || requested.find('\\') != std::string_view::npos) return std::nullopt;
  auto parsed = core::url::Url::parse(workspace_base() + std::string(requested));
  if (!parsed) return std::nullopt;
  parsed->append_query_pairs({{"shell", "desktop"}});
  return parsed->href();
}

Json ModuleBadges::to_json() const {
  Json out = Json::object();
  out["inbox"] = inbox;
  out["chat"] = chat;
  out["inboxAvailable"] = optional_flag(inbox_available);
  out["chatAvailable"] = optional_flag(chat_available);
  out["timeAvailable"] = optional_flag(time_available);
  out["calendarAvailable"] = optional_flag(calendar_available);
  out["needsWebLogin"] = needs_web_login;
  return out;
}

// Returns a reference into this record, so a change run by update_badges can assign through it.
// Time leaves the switch and takes the last return, which gives every path a result.
std::optional<bool>& ModuleBadges::available(Module module) {
  switch (module) {
    case Module::calendar:
      return calendar_available;
    case Module::inbox:
      return inbox_available;
    case Module::chat:
      return chat_available;
    case Module::time:
      break;
  }
  return time_available;
}

bool State::is_ready(Module module) {
  std::lock_guard lock(ready_mutex);
  return ready.contains(module);
}

void State::set_ready(Module module, bool is) {
  std::lock_guard lock(ready_mutex);
  if (is)
    ready.insert(module);
  else
    ready.erase(module);
}

std::optional<Module> State::wanted_module() {
  std::lock_guard lock(wanted_mutex);
  return wanted;
}

void State::set_wanted(std::optional<Module> module) {
  std::lock_guard lock(wanted_mutex);
  wanted = module;
}

ModuleBadges State::badges_copy() {
  std::lock_guard lock(badges_mutex);
  return badges;
}

State& state() {
  static State the_state;
  return the_state;
}

void set_clock(const core::Clock& clock) { g_clock = &clock; }

const core::Clock& clock() {
  const core::Clock* set = g_clock;
  return set ? *set : core::system_clock();
}

// The callback runs while badges_mutex is held, and that mutex is not recursive, so it must not
// call badges_copy, update_badges or publish_badges. Publishing waits for the lock to be released
// for the same reason: publish_badges takes it again through badges_copy.
void update_badges(app::AppHandle& app, const std::function<void(ModuleBadges&)>& change) {
  bool changed = false;
  {
    std::lock_guard lock(state().badges_mutex);
    const ModuleBadges before = state().badges;
    change(state().badges);
    changed = !(before == state().badges);
  }
  if (changed) publish_badges(app);
}

void publish_badges(app::AppHandle& app) {
  const ModuleBadges copy = state().badges_copy();
  auto& shell = app.shell();
  if (shell.has_window("main")) {
    // Widened before adding, so large 32-bit counts cannot wrap: 4294967295 and 1 give 4294967296,
    // not 0.
    const std::int64_t count = std::int64_t(copy.inbox) + copy.chat;
    shell.set_badge_count(count == 0 ? std::nullopt : std::optional(count));
  }
  try {
    app.emit("parvolen-module-badges", copy.to_json());
  } catch (const std::exception&) {
    // A window that cannot take the event misses one update; the next one carries the whole record.
  }
}

void notify(app::AppHandle& app, const std::string& title, const std::string& body) {
  // The zero byte keeps title and body apart: "ab" with "c" and "a" with "bc" stay different keys.
  std::string key = title;
  key.push_back('\0');
  key += body;
  const auto now = clock().steady_now();
  {
    std::lock_guard lock(state().recent_mutex);
    auto& recent = state().recent_notifications;
    // Age is cut to whole seconds, so an entry of 9.9 s counts as 9 and stays, while one of 10.0 s
    // goes. A suppressed repeat does not renew its entry: a message sent every 4 seconds is shown
    // at 0, 12 and 24.
    std::erase_if(recent, [&](const auto& entry) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kNotificationMemory;
    });
    if (std::ranges::any_of(recent, [&](const auto& entry) { return entry.first == key; })) return;
    recent.emplace_back(key, now);
  }
  if (auto shown = app.shell().show_notification({title, body, std::nullopt, std::nullopt}); !shown)
    core::log::warn(kTarget, "Could not show parvolen notification: {}", shown.error());
}

// Counts code points, not bytes. A collapsed text of 140 passes unchanged; one of 141 is cut after
// the 139th and the ellipsis becomes the 140th.
std::string preview(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string collapsed;
  std::size_t characters = 0;
  std::size_t cut = std::string::npos;  // byte length after the 139th character
  bool pending_blank = false;
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c;
    // Moves `at` past one code point. Malformed bytes give a negative value, which skips the white
    // space lookup, and they are copied as they came.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // A run of white space only sets this mark; the blank is written once another character
      // follows. Leading and trailing runs therefore vanish.
      pending_blank = !collapsed.empty();
      continue;
    }
    if (pending_blank) {
      collapsed.push_back(' ');
      // The blank counts as a character and may itself be the 139th, so the cut is noted here as
      // well as below.
      if (++characters == kPreviewLength - 1) cut = collapsed.size();
      pending_blank = false;
    }
    collapsed.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    if (++characters == kPreviewLength - 1) cut = collapsed.size();
  }
  if (characters <= kPreviewLength) return collapsed;
  return collapsed.substr(0, cut) + "\u2026";
}

void open_externally(app::AppHandle& app, const std::string& address) {
  auto parsed = core::url::Url::parse(address);
  const std::string scheme = parsed ? std::string(parsed->scheme()) : "";
  // An address that does not parse has an empty scheme and is refused here too, so `parsed` holds
  // a value after this test.
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    core::log::warn(kTarget, "Blocked opening a {} link from a parvolen module", scheme);
    return;
  }
  // The task owns its copy of the address but only refers to `app`, which must outlive it.
  app.runtime().spawn_blocking([&app, text = parsed->href()] {
    if (auto opened = desktop_session::open_external_url(app, text); !opened)
      core::log::warn(kTarget, "Could not open link from parvolen module: {}", opened.error());
  });
}

void sign_out_modules(app::AppHandle& app) {
  auto& s = state();
  s.web_session_ready = false;
  s.silent_restore_tried = false;
  auto& shell = app.shell();
  bool cleared = false;
  for (Module module : kAll) {
    const std::string view(label(module));
    if (!shell.has_webview(view)) continue;
    // Repeated at each open view, before that view closes, until one attempt succeeds. If none
    // does, the call after the loop is the last attempt and the one whose error is logged.
    if (!cleared) cleared = shell.clear_remote_web_data().has_value();
    (void)shell.close_webview(view);
  }
  if (!cleared) {
    // Without a module view the store is cleared all the same: the shell clears it with or without one.
    auto through_store = shell.clear_remote_web_data();
    if (!through_store) core::log::warn(kTarget, "Could not clear parvolen web session: {}", through_store.error());
  }
  {
    std::lock_guard lock(s.ready_mutex);
    s.ready.clear();
  }
  {
    std::lock_guard lock(s.retries_mutex);
    s.login_retries.clear();
  }
  {
    std::lock_guard lock(s.login_page_mutex);
    s.on_login_page.clear();
  }
  s.set_wanted(std::nullopt);
  {
    std::lock_guard lock(s.badges_mutex);
    // Written directly because update_badges would publish nothing if the badges were already at
    // their defaults.
    s.badges = ModuleBadges{};
  }
  s.web_apps_reported = false;
  publish_badges(app);
}

}  // namespace parvolen::modules
