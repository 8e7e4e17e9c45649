#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account/modules.h"
#include "core/json.h"
#include "platform/shell/shell.h"

namespace app {
class AppHandle;
}

// The module views in the main window: where they lie, how they are made and loaded, what their pages
// signal through the injected bridge, and how they recover when the web session is lost.
namespace parvolen::modules {

// The placeholder's rectangle as the interface measured it, in its CSS pixels.
struct PlacementBounds {
  double x = 0, y = 0, width = 0, height = 0;
  double viewport_height = 0;
};
// Reads {"x","y","width","height","viewportHeight"?} or an array of four or five numbers.
std::expected<PlacementBounds, std::string> read_bounds(const core::Json& value);

platform::shell::Bounds child_rect(app::AppHandle& app, const PlacementBounds& bounds);
std::expected<void, std::string> create_module_webview(app::AppHandle& app, Module module,
                                                       const PlacementBounds& bounds);

void mark_ready(app::AppHandle& app, Module module);
void mark_unavailable(app::AppHandle& app, Module module);
void watch_until_ready(app::AppHandle& app, Module module);
// Waits until a page signalled ready or `limit` passed.
void wait_for_web_session(std::chrono::milliseconds limit);
void reload_modules_waiting_for_login(app::AppHandle& app);

// The page scripts, filled in for a module.
std::string bridge_script();
std::string page_script(Module module, bool dark);
std::string theme_call(bool dark);
void drain_webview(app::AppHandle& app, Module module);
// The page's title and what it means.
void on_title(app::AppHandle& app, Module module, const std::string& title);
void on_page_load(app::AppHandle& app, Module module, const std::string& address, bool finished);
// "(12) Chat" → 12; anything else 0.
std::uint32_t parse_title_count(std::string_view title);
// The drain's answer, as the page's view gave it.
void handle_drained(app::AppHandle& app, Module module, const std::string& json_text);

}  // namespace parvolen::modules
