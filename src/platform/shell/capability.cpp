/*
 * Answers two questions about a page's call: whether its window may call anything, and whether a
 * plug-in operation is granted. The first compares the window label with two fixed names. For the
 * second, the capability's entries are matched against the permission table and flattened into one
 * set of (plug-in, operation) pairs, built when first needed and only read afterwards. The answers
 * are independent: the window check does not look at grants, and the grant check knows nothing of
 * windows, so a plug-in operation needs both.
 */
#include "platform/shell/capability.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace platform::shell {
namespace {

// One row of the table. The strings are views, so a row must be filled from text that lives as
// long as the program, as the literals below do.
struct Permission {
  // Compared whole with the capability's entries; there are no wildcards.
  std::string_view id;
  // Stated apart from the id because it cannot be read off its first part: "core:path:default"
  // opens operations of "path".
  std::string_view plugin;
  // Names without the plug-in. A name may recur under another plug-in: "is_enabled" stands under
  // "window", "menu" and "autostart".
  std::vector<std::string_view> operations;
};

// The permission sets the capability names, by the operations they open.
const std::vector<Permission>& permissions() {
  // Built on the first call and shared from then on. A row grants nothing by itself; it takes
  // effect only when kCapability lists its id.
  static const std::vector<Permission> table = {
      {"core:path:default",
       "path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"core:event:default", "event", {"listen", "unlisten", "emit", "emit_to"}},
      {"core:window:default",
       "window",
       {"get_all_windows",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "scale_factor",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "current_monitor",
        "primary_monitor",
        "available_monitors",
        "cursor_position",
        "theme",
        "title",
        "internal_toggle_maximize"}},
      {"core:window:allow-set-title", "window", {"set_title"}},
      {"core:app:default",
       "app",
       {"version", "name", "identifier", "package_type", "shell_version", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"core:resources:default", "resources", {"close"}},
      {"os:allow-platform", "os", {"platform"}},
      {"core:menu:default",
       "menu",
       {"new",         "append",   "prepend",    "insert",         "remove",          "remove_at",
        "items",       "get",      "popup",      "create_default", "set_as_app_menu", "set_as_window_menu",
        "text",        "set_text", "is_enabled", "set_enabled",    "set_accelerator", "is_checked",
        "set_checked", "set_icon"}},
      {"core:tray:default",
       "tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"store:default",
       "store",
       {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
        "reload", "save"}},
      {"notification:default",
       "notification",
       {"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener", "cancel",
        "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch", "list_channels",
        "delete_channel", "create_channel", "permission_state"}},
      {"notification:allow-is-permission-granted", "notification", {"is_permission_granted"}},
      {"updater:default", "updater", {"check", "download", "install", "download_and_install"}},
      {"process:default", "process", {"exit", "restart"}},
      {"dialog:default", "dialog", {"message", "ask", "confirm", "open"}},
      {"dialog:allow-save", "dialog", {"save"}},
      {"autostart:default", "autostart", {"enable", "disable", "is_enabled"}},
      {"autostart:allow-enable", "autostart", {"enable"}},
      {"autostart:allow-disable", "autostart", {"disable"}},
      {"autostart:allow-is-enabled", "autostart", {"is_enabled"}},
      {"fs:default", "fs", {"read_file", "read_text_file", "read_dir", "exists", "stat"}},
      {"fs:allow-read-file", "fs", {"read_file"}},
      {"fs:read-all", "fs", {"read_file", "read_text_file", "read_dir", "exists", "stat", "lstat", "fstat"}},
      {"fs:write-all", "fs", {"write_file", "write_text_file", "mkdir", "remove", "rename", "copy_file"}},
  };
  return table;
}

// The capability's permission entries, in their compiled order. Entries the table above does not
// resolve (file-system scopes and folder sets) open no operation by themselves.
constexpr std::array<std::string_view, 30> kCapability = {"fs:default",
                                                          "fs:allow-read-file",
                                                          "fs:read-all",
                                                          "fs:write-all",
                                                          "fs:allow-app-read",
                                                          "fs:allow-app-write",
                                                          "fs:allow-download-write",
                                                          "fs:allow-download-read",
                                                          "fs:scope-download",
                                                          "core:path:default",
                                                          "core:event:default",
                                                          "core:window:default",
                                                          "core:app:default",
                                                          "core:resources:default",
                                                          "core:menu:default",
                                                          "core:tray:default",
                                                          "core:window:allow-set-title",
                                                          "store:default",
                                                          "notification:default",
                                                          "notification:allow-is-permission-granted",
                                                          "updater:default",
                                                          "process:default",
                                                          "dialog:default",
                                                          "dialog:allow-save",
                                                          "autostart:default",
                                                          "autostart:allow-enable",
                                                          "autostart:allow-disable",
                                                          "autostart:allow-is-enabled",
                                                          "fs:scope",
                                                          "os:allow-platform"};

// The granted pairs, plug-in first and operation second; a lookup must keep that order.
const std::set<std::pair<std::string, std::string>, std::less<>>& allowed() {
  // The lambda runs once, while the static is initialized; other threads that arrive meanwhile
  // wait for it. Afterwards the set is const and is read without a lock.
  static const auto resolved = [] {
    std::set<std::pair<std::string, std::string>, std::less<>> ops;
    // The array's length is written out: if an entry is taken out and the 30 stays, the last
    // element is an empty view, which matches no row and adds nothing.
    for (auto entry : kCapability) {
      // The whole table is scanned for each entry, so an entry without a row, such as "fs:scope",
      // passes through without effect or message.
      for (const auto& permission : permissions()) {
        if (permission.id != entry) continue;
        // Overlaps collapse here: "fs:default", "fs:allow-read-file" and "fs:read-all" each offer
        // ("fs", "read_file"), which is kept once. Dropping one of them leaves read_file granted,
        // while dropping "dialog:allow-save" takes ("dialog", "save") away.
        for (auto op : permission.operations) ops.emplace(std::string(permission.plugin), std::string(op));
      }
    }
    return ops;
  }();
  return resolved;
}

}  // namespace

// The match is exact and case-sensitive, so an empty label or "Main" is outside the capability.
bool window_in_capability(std::string_view label) { return label == "main" || label == "dictation-pill"; }

// Decides by the label alone; the command serves only for the log and the error text. Success does
// not mean that a plug-in operation is granted, which is for capability_allows to say.
std::expected<void, std::string> window_may_call(std::string_view command, std::string_view label) {
  if (window_in_capability(label)) return {};
  core::log::warn("app_lib::shell", "Refused `{}` from window \"{}\"", command, label);
  return std::unexpected(fmt::format("`{}` is not allowed in window \"{}\"", command, label));
}

// Whatever is not in the set is refused, an unknown plug-in or a misspelt operation included, and
// nothing is logged. ("resources", "close") gives true; ("window", "close") gives false, because
// no "window" row lists it.
bool capability_allows(std::string_view plugin, std::string_view operation) {
  // The set holds owned strings, so both views are copied into a key for the lookup.
  return allowed().contains(std::pair<std::string, std::string>(plugin, operation));
}

}  // namespace platform::shell
