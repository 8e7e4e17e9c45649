// The status item (AppIndicator / StatusNotifierItem) and the application menu bar of "main".
#include <fmt/format.h>

#include <filesystem>
#include <map>

#include "core/log.h"
#include "platform/shell/gtk/gtk_shell_impl.h"
#include "platform/shell/gtk/menus.h"

namespace platform::shell::gtk {
namespace {

// The null accelerator group leaves the shortcuts as labels, since a tray menu has no window to
// bind them to. The handler is kept by address, so callers pass the one inside the heap-allocated
// TrayRec.
GtkWidget* build_tray_menu(const std::vector<MenuItem>& items, const MenuHandler* handler) {
  GtkWidget* menu = gtk_menu_new();
  fill_menu(GTK_MENU_SHELL(menu), items, handler, nullptr);
  gtk_widget_show_all(menu);
  return menu;
}

// A themed name, or a file: the indicator takes files as a theme folder plus the file's stem.
void set_icon(AppIndicator* indicator, const std::string& icon, const std::string& description) {
  // The slash decides: "/opt/icons/app.png" sets the theme folder to "/opt/icons" and the icon to
  // "app", while "app" alone is looked up in the icon theme. An empty name falls back to the
  // default icon.
  if (icon.find('/') != std::string::npos) {
    const std::filesystem::path path(icon);
    app_indicator_set_icon_theme_path(indicator, path.parent_path().c_str());
    app_indicator_set_icon_full(indicator, path.stem().c_str(), description.c_str());
  } else {
    app_indicator_set_icon_full(indicator, icon.empty() ? "parvolen-log" : icon.c_str(), description.c_str());
  }
}

}  // namespace

// Checks the options and reserves the id on the calling thread, so errors are returned directly;
// the indicator itself is made by the main-thread task.
std::expected<void, std::string> GtkShell::create_tray(const TrayOptions& options) {
  if (options.id.empty()) return std::unexpected(std::string("a tray icon needs an id"));
  // Only a value with a slash is tested as a file. A themed name is passed on unchecked.
  if (!options.icon_name.empty() && options.icon_name.find('/') != std::string::npos &&
      !std::filesystem::is_regular_file(options.icon_name))
    return std::unexpected(fmt::format("icon file not found: {}", options.icon_name));
  {
    std::lock_guard lock(mutex_);
    // The id is taken here, before the task runs, so two threads asking for the same id cannot
    // both succeed.
    if (!tray_ids_.insert(options.id).second)
      return std::unexpected(fmt::format("a tray icon with id `{}` already exists", options.id));
  }
  on_main([this, options] {
    auto rec = std::make_unique<TrayRec>();
    rec->id = options.id;
    rec->on_menu = options.on_menu;
    rec->indicator = app_indicator_new(options.id.c_str(), "parvolen-log", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    set_icon(rec->indicator, options.icon_name, options.tooltip);
    // StatusNotifier hosts show the title as the item's tooltip; there is no separate tooltip.
    app_indicator_set_title(rec->indicator, options.tooltip.c_str());
    // The items point at rec->on_menu. Moving the unique_ptr into trays_ below leaves the record
    // where it is, so that address stays valid.
    rec->menu = build_tray_menu(options.menu, &rec->on_menu);
    app_indicator_set_menu(rec->indicator, GTK_MENU(rec->menu));
    app_indicator_set_status(rec->indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays_[options.id] = std::move(rec);
  });
  return {};
}

// Swaps the whole menu of an existing tray icon. The new items report to the handler given to
// create_tray.
std::expected<void, std::string> GtkShell::set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) {
  {
    std::lock_guard lock(mutex_);
    if (!tray_ids_.contains(id)) return std::unexpected(fmt::format("tray icon not found: {}", id));
  }
  on_main([this, id, menu] {
    auto it = trays_.find(id);
    // tray_ids_ was only asked whether the id is known. The record lives in trays_, which belongs
    // to the main thread, so it is looked up again here.
    if (it == trays_.end()) return;
    // The indicator lets go of the menu it showed when it is given the next one, which may free it: our own
    // reference keeps it alive until it is destroyed here.
    GtkWidget* old = it->second->menu;
    if (old) g_object_ref(old);
    it->second->menu = build_tray_menu(menu, &it->second->on_menu);
    app_indicator_set_menu(it->second->indicator, GTK_MENU(it->second->menu));
    if (old) {
      gtk_widget_destroy(old);
      g_object_unref(old);
    }
  });
  return {};
}

void GtkShell::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  on_main([this, id, tooltip] {
    // An unknown id is ignored without an error, as in set_tray_icon.
    if (auto it = trays_.find(id); it != trays_.end()) app_indicator_set_title(it->second->indicator, tooltip.c_str());
  });
}

void GtkShell::set_tray_icon(const std::string& id, const std::string& icon_name) {
  on_main([this, id, icon_name] {
    if (auto it = trays_.find(id); it != trays_.end()) set_icon(it->second->indicator, icon_name, "parvolen log");
  });
}

// Replaces the menu bar of "main". An empty list just removes it, because attach_app_menu then
// adds nothing.
void GtkShell::set_app_menu(const std::vector<MenuItem>& menu, MenuHandler handler) {
  on_main([this, menu, handler = std::move(handler)] {
    auto* main = window("main");
    // The old bar goes first, since its items point at app_menu_handler_, which is replaced below.
    if (main && main->menubar) {
      gtk_widget_destroy(main->menubar);
      main->menubar = nullptr;
    }
    app_menu_ = menu;
    // Splits ids by prefix: "role:quit" loses its first five characters and reaches perform_role
    // as "quit", while an id without the prefix goes to the caller's handler, if there is one.
    app_menu_handler_ = [this, handler](const std::string& id) {
      if (id.starts_with(kRolePrefix))
        perform_role(id.substr(kRolePrefix.size()));
      else if (handler)
        handler(id);
    };
    // Without a main window the menu and its handler are still stored, ready for a later
    // attach_app_menu.
    if (main) attach_app_menu(*main);
  });
}

// What the desktop does for a standard entry, always on the main window and its page.
void GtkShell::perform_role(const std::string& role) {
  // Handled before the window lookup, so quitting works without a main window.
  if (role == "quit") return request_exit(0);
  auto* main = window("main");
  if (!main) return;
  GtkWindow* win = GTK_WINDOW(main->window);
  static const std::map<std::string, const char*, std::less<>> editing = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  if (auto command = editing.find(role); command != editing.end()) {
    if (main->view) webkit_web_view_execute_editing_command(main->view, command->second);
  } else if (role == "about") {
    gtk_show_about_dialog(win, "program-name", "parvolen log", "version", PVLN_VERSION, nullptr);
  } else if (role == "hide" || role == "close_window") {
    // Both roles hide the window and keep it and its page alive; neither destroys it.
    gtk_widget_hide(main->window);
  } else if (role == "minimize") {
    gtk_window_iconify(win);
  } else if (role == "maximize") {
    // Works as a toggle, like full_screen below: a maximized window is restored.
    gtk_window_is_maximized(win) ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
  } else if (role == "full_screen") {
    const bool full = gdk_window_get_state(gtk_widget_get_window(main->window)) & GDK_WINDOW_STATE_FULLSCREEN;
    full ? gtk_window_unfullscreen(win) : gtk_window_fullscreen(win);
  }
}

// Builds the bar from app_menu_ and adds it to the window's box. It expects window.window and
// window.box to exist already.
void GtkShell::attach_app_menu(WindowRec& window) {
  if (app_menu_.empty()) return;
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window.window), accel);
  // The window took its own reference to the group, so ours is given up here; `accel` stays usable
  // below through the window's.
  g_object_unref(accel);
  window.menubar = gtk_menu_bar_new();
  // Passes the address of the member, which lives as long as the shell, not that of a local
  // handler.
  fill_menu(GTK_MENU_SHELL(window.menubar), app_menu_, &app_menu_handler_, accel);
  gtk_box_pack_start(GTK_BOX(window.box), window.menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(window.menubar);
}

}  // namespace platform::shell::gtk
