#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace app {
class AppHandle;
}
namespace core {
class Clock;
}

// The workspace modules of the account service: its calendar, inbox, team chat and time pages, each in a
// child web view of the main window, their readiness, their badges and notifications, and the loop that
// keeps them current.
namespace parvolen::modules {

enum class Module { calendar, inbox, chat, time };
inline constexpr Module kAll[] = {Module::calendar, Module::inbox, Module::chat, Module::time};

std::string_view json_value(Module module);  // "calendar"
std::string_view label(Module module);       // "module-calendar"
std::string_view display_name(Module module);
std::string_view path(Module module);  // "/calendar"
int position(Module module);
std::optional<Module> from_json(std::string_view value);

// "https://<workspace>/calendar?shell=desktop", or the parser's text.
std::expected<std::string, std::string> url(Module module);
// A path of the interface as an address of the module; none when it is not the module's.
std::optional<std::string> module_path_url(Module module, std::string_view path);

struct ModuleBadges {
  std::uint32_t inbox = 0;
  std::uint32_t chat = 0;
  std::optional<bool> inbox_available;
  std::optional<bool> chat_available;
  std::optional<bool> time_available;
  std::optional<bool> calendar_available;
  bool needs_web_login = false;
  core::Json to_json() const;
  bool operator==(const ModuleBadges&) const = default;
  std::optional<bool>& available(Module module);
};

// The process-wide module state. Each lock guards one item for one short step; none is held across a
// wait or a call into the shell.
struct State {
  std::mutex ready_mutex;
  std::set<Module> ready;
  std::mutex wanted_mutex;
  std::optional<Module> wanted;
  std::mutex pending_mutex;
  std::map<Module, std::string> pending_path;
  std::mutex login_page_mutex;
  std::set<Module> on_login_page;
  std::mutex retries_mutex;
  std::map<Module, std::uint32_t> login_retries;
  std::mutex badges_mutex;
  ModuleBadges badges;
  std::mutex recent_mutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> recent_notifications;
  std::atomic<bool> web_session_ready{false};
  std::atomic<bool> web_apps_reported{false};
  std::atomic<bool> dark_theme{false};
  std::atomic<bool> silent_restore_tried{false};
  std::atomic<bool> silent_restore_running{false};

  bool is_ready(Module module);
  void set_ready(Module module, bool ready);
  std::optional<Module> wanted_module();
  void set_wanted(std::optional<Module> module);
  ModuleBadges badges_copy();
};
State& state();

// The modules' waits and timers read this clock (tests move a ManualClock).
void set_clock(const core::Clock& clock);
const core::Clock& clock();

// Applies the change under the badges' lock and publishes when anything changed.
void update_badges(app::AppHandle& app, const std::function<void(ModuleBadges&)>& change);
// Sends the badges to every window as "parvolen-module-badges" and sets the application's badge count.
void publish_badges(app::AppHandle& app);

// One workspace notification, unless the same one was shown less than 10 seconds ago.
void notify(app::AppHandle& app, const std::string& title, const std::string& body);
// White space collapsed, at most 140 characters.
std::string preview(std::string_view text);
// Hands an http(s), mailto or tel address of a module page to the system; every other scheme is blocked.
void open_externally(app::AppHandle& app, const std::string& address);

// Closes the module views, clears the pages' web data and resets the module state and badges.
void sign_out_modules(app::AppHandle& app);

// The loop that drains the pages and polls the inbox.
void start_background_loop(app::AppHandle& app);

}  // namespace parvolen::modules
