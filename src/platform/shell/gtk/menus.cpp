/*
 * Turns the core's MenuItem lists into GTK menu widgets and accelerator strings into GTK's
 * notation. fill_menu makes one widget per entry through make_item, which calls fill_menu again
 * for a submenu, so nesting follows the description to its full depth. Every item except a
 * separator carries its id as object data, and on_item_activate reads that id back and passes it
 * to the MenuHandler. The widgets keep a bare pointer to that handler, so it has to stay at the
 * same address for as long as they exist.
 */
#include "platform/shell/gtk/menus.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/text.h"

namespace platform::shell::gtk {
namespace {

// Maps the last part of an accelerator to a GDK key name, ignoring case. The table goes first
// because names such as "+" and "," are single characters that the later tests would turn down.
std::optional<std::string> key_name(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> named = {{"enter", "Return"},
                                                                        {"return", "Return"},
                                                                        {"esc", "Escape"},
                                                                        {"escape", "Escape"},
                                                                        {"space", "space"},
                                                                        {"tab", "Tab"},
                                                                        {"backspace", "BackSpace"},
                                                                        {"delete", "Delete"},
                                                                        {"up", "Up"},
                                                                        {"down", "Down"},
                                                                        {"left", "Left"},
                                                                        {"right", "Right"},
                                                                        {"home", "Home"},
                                                                        {"end", "End"},
                                                                        {"pageup", "Page_Up"},
                                                                        {"pagedown", "Page_Down"},
                                                                        {"plus", "plus"},
                                                                        {"+", "plus"},
                                                                        {",", "comma"},
                                                                        {".", "period"},
                                                                        {"-", "minus"},
                                                                        {"=", "equal"},
                                                                        {"/", "slash"},
                                                                        {";", "semicolon"},
                                                                        {"[", "bracketleft"},
                                                                        {"]", "bracketright"}};
  const auto name = core::text::ascii_lower(key);
  if (auto it = named.find(name); it != named.end()) return it->second;
  // The cast matters because isalnum is undefined for a negative char, which a byte of a UTF-8
  // letter can be. Letters come back in lower case, so "N" gives "n"; Shift has to be spelled out
  // as a modifier.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
  // "f5" becomes "F5", while a lone "f" was already returned above as a letter. The number has no
  // upper limit here: "f99" passes as "F99", and make_item drops it when GTK cannot parse it.
  if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit))
    return "F" + name.substr(1);
  return std::nullopt;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  // Check items also fire when their state is set programmatically; only user toggles reach here
  // because the state is set before the handler is connected.
  const auto* handler = static_cast<const MenuHandler*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pvln-id"));
  // An empty handler, a null pointer to one and an item without an id are all ignored, so a menu
  // may be built without anyone listening.
  if (handler && *handler && id) (*handler)(id);
}

// The text GTK shows for a standard entry (the entry may carry its own).
std::string standard_text(const MenuItem& entry) {
  static const std::map<std::string, std::string, std::less<>> texts = {{"about", "About"},
                                                                        {"hide", "Hide"},
                                                                        {"quit", "Quit"},
                                                                        {"close_window", "Close Window"},
                                                                        {"undo", "Undo"},
                                                                        {"redo", "Redo"},
                                                                        {"cut", "Cut"},
                                                                        {"copy", "Copy"},
                                                                        {"paste", "Paste"},
                                                                        {"select_all", "Select All"},
                                                                        {"full_screen", "Full Screen"},
                                                                        {"minimize", "Minimize"},
                                                                        {"maximize", "Maximize"}};
  if (!entry.text.empty()) return entry.text;
  auto it = texts.find(entry.role);
  // A role missing from the table is shown under its own name rather than as a blank entry.
  return it == texts.end() ? entry.role : it->second;
}

// Makes the widget for one entry and returns it unattached; fill_menu puts it into its parent.
// Standard entries are rewritten as normal ones and submenus are filled recursively.
GtkWidget* make_item(const MenuItem& entry, const MenuHandler* on_activate, GtkAccelGroup* accel_group) {
  if (entry.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  if (entry.kind == MenuItem::Kind::standard) {
    // Works on a copy with kind, text and id replaced, so enabled and accelerator still apply. A
    // "copy" role without text becomes a normal item "Copy" with the id "role:copy". The changed
    // kind is what ends the recursion.
    MenuItem standard = entry;
    standard.kind = MenuItem::Kind::normal;
    standard.text = standard_text(entry);
    standard.id = std::string(kRolePrefix) + entry.role;
    return make_item(standard, on_activate, accel_group);
  }
  GtkWidget* item = entry.kind == MenuItem::Kind::check ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                                        : gtk_menu_item_new_with_label(entry.text.c_str());
  if (entry.kind == MenuItem::Kind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  gtk_widget_set_sensitive(item, entry.enabled);
  // The item owns its copy of the id and releases it through g_free when it goes, so the MenuItem
  // list may be dropped once the menu is built.
  g_object_set_data_full(G_OBJECT(item), "pvln-id", g_strdup(entry.id.c_str()), g_free);
  if (entry.kind == MenuItem::Kind::submenu) {
    GtkWidget* submenu = gtk_menu_new();
    // The nested menu is given the same group as its parent, and so are the items filled into it,
    // so their shortcuts belong to the window's one group.
    if (accel_group) gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
    fill_menu(GTK_MENU_SHELL(submenu), entry.items, on_activate, accel_group);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    // Returns before the activate handler is connected: opening a submenu is not reported as a
    // choice, and an accelerator on the submenu entry itself is not used.
    return item;
  }
  if (entry.accelerator) {
    if (auto accel = gtk_accelerator(*entry.accelerator)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel->c_str(), &key, &mods);
      // gtk_accelerator_parse reports failure as key 0. The item is then still made and can be
      // clicked, only without a shortcut.
      if (key != 0) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        // The label shows the shortcut even when there is no group to bind it. A tray menu passes
        // a null group, so its shortcuts are text only.
        if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        if (accel_group) gtk_widget_add_accelerator(item, "activate", accel_group, key, mods, GTK_ACCEL_VISIBLE);
      }
    }
  }
  // The handler's address is stored, not a copy, so what it holds at the moment of the click is
  // what runs. The const is dropped only to fit gpointer; on_item_activate puts it back.
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), const_cast<MenuHandler*>(on_activate));
  return item;
}

}  // namespace

// Reads the parts from left to right: all but the last must be modifiers, the last must be a key.
// An empty string and a modifier alone, such as "Shift", give nullopt.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  while (!rest.empty()) {
    // "+" is both the separator and a key ("CmdOrCtrl++" / "CmdOrCtrl+Plus").
    auto plus = rest.find('+', 1);
    // The search started at index 1, so a leading "+" counts as a key. "CmdOrCtrl++" first yields
    // "CmdOrCtrl" and leaves "+", which finds no further separator and becomes the key:
    // "<Control>plus".
    std::string_view part = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
    const auto name = core::text::ascii_lower(part);
    // Nothing left means this part is the key. In "Ctrl+" that is "Ctrl" itself, which key_name
    // does not know, so the whole accelerator is turned down.
    if (rest.empty()) {
      auto key = key_name(part);
      if (!key) return std::nullopt;
      return out + *key;
    }
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control" || name == "cmd" ||
        name == "command")
      out += "<Control>";
    else if (name == "shift")
      out += "<Shift>";
    else if (name == "alt" || name == "option")
      out += "<Alt>";
    else if (name == "super" || name == "meta")
      out += "<Super>";
    else
      return std::nullopt;
  }
  return std::nullopt;
}

void fill_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, const MenuHandler* on_activate,
               GtkAccelGroup* accel_group) {
  for (const auto& entry : items) {
    GtkWidget* item = make_item(entry, on_activate, accel_group);
    gtk_menu_shell_append(shell, item);
    // Showing each item here also covers submenus, whose entries were shown by their own fill_menu
    // call.
    gtk_widget_show_all(item);
  }
}

}  // namespace platform::shell::gtk
