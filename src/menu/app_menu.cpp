/*
 * Builds the application menu as a tree of entries and turns a chosen navigation entry into an
 * event for the page. NAV_ITEMS and the "nav:" prefix tie both directions together: nav_item
 * writes the prefixed id, and handle_event reads it back through nav_target. The focus function is
 * shared by the whole process, and its setter has to run before handle_event can bring a window
 * forward.
 */
#include "menu/app_menu.h"

#include "app/app_handle.h"
#include "core/log.h"

namespace menu::app_menu {
namespace {

using platform::shell::MenuItem;

constexpr const char* kTarget = "app_lib::menu";

MenuItem standard(std::string role) {
  MenuItem item;
  item.kind = MenuItem::Kind::standard;
  item.role = std::move(role);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::separator;
  return item;
}

MenuItem submenu(std::string text, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = MenuItem::Kind::submenu;
  item.text = std::move(text);
  item.items = std::move(items);
  return item;
}

// Empty until set_focus_main_window stores a function; handle_event then skips the focus step and
// still emits.
std::function<void(app::AppHandle&)>& focus_hook() {
  static std::function<void(app::AppHandle&)> focus;
  return focus;
}

// An unlisted target falls back to the first entry, so a misspelled one in build shows up as a
// second Calendar entry.
const NavItem& nav(std::string_view target) {
  for (const auto& item : NAV_ITEMS)
    if (item.target == target) return item;
  return NAV_ITEMS[0];
}

}  // namespace

// The match is exact: "nav:notes" leaves "notes" and finds its entry, while "notes" or a bare
// "nav:" gives none.
std::optional<NavItem> nav_target(std::string_view id) {
  if (!id.starts_with(kNavPrefix)) return std::nullopt;
  id.remove_prefix(kNavPrefix.size());
  for (const auto& item : NAV_ITEMS)
    if (item.target == id) return item;
  return std::nullopt;
}

MenuItem nav_item(app::AppHandle&, const NavItem& item) {
  MenuItem entry;
  entry.id = std::string(kNavPrefix) + std::string(item.target);
  entry.text = std::string(item.label);
  entry.accelerator = std::string(item.accelerator);
  return entry;
}

// The desktop has no Services, Hide Others or Show All; the rest of the standard entries are the shell's.
std::vector<MenuItem> build(app::AppHandle& app) {
  std::vector<MenuItem> go;
  for (std::string_view target : {"calendar", "notes", "tasks", "chat", "inbox", "time"})
    go.push_back(nav_item(app, nav(target)));
  return {
      submenu("parvolen log", {standard("about"), separator(), nav_item(app, nav("settings")), separator(),
                               standard("hide"), separator(), standard("quit")}),
      submenu("File", {nav_item(app, nav("new-note")), separator(), standard("close_window")}),
      submenu("Edit", {standard("undo"), standard("redo"), separator(), standard("cut"), standard("copy"),
                       standard("paste"), standard("select_all")}),
      submenu("View", {standard("full_screen")}),
      submenu("Go", std::move(go)),
      submenu("Window", {standard("minimize"), standard("maximize"), separator(), standard("close_window")}),
  };
}

void set_focus_main_window(std::function<void(app::AppHandle&)> focus) { focus_hook() = std::move(focus); }

// Ids without a navigation target do nothing here. The window comes forward before the event goes
// out, so a failed emit costs the navigation but not the focus.
void handle_event(app::AppHandle& app, const std::string& item_id) {
  auto item = nav_target(item_id);
  if (!item) return;
  if (auto& focus = focus_hook()) focus(app);
  try {
    app.emit_to("main", kNavigateEvent, core::Json{{"target", std::string(item->target)}});
  } catch (const std::exception& error) {
    core::log::warn(kTarget, "Menu: could not emit {} for {}: {}", kNavigateEvent, item->target, error.what());
  }
}

}  // namespace menu::app_menu
