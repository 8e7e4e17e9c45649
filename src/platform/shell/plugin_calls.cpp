/*
 * Answers the commands that pages address to the shell's plug-ins. answer_plugin_call() splits a
 * command into plug-in and operation, checks that the window may make the call and that the
 * plug-in is present, and then goes through one branch per plug-in. Helpers turn the JSON
 * arguments into options or results, and an operation that no branch takes ends in an error.
 * Store, notification and updater work goes through the host's offload, so its reply can come from
 * another thread after the function has returned; dialogs reply from their callbacks.
 */
#include "platform/shell/plugin_calls.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "platform/kv_store/kv_store.h"
#include "platform/shell/capability.h"
#include "platform/shell/updater.h"

#ifndef PVLN_VERSION
// Stands in when the build sets no version. Pages see it as the app's version, and the updater
// check compares against it.
#define PVLN_VERSION "0.0.0"
#endif

namespace platform::shell {
namespace {

constexpr std::string_view kTarget = "app_lib::shell";

using Answer = std::expected<Json, std::string>;

// Plug-ins that the shell always has; the others answer only once registered.
bool built_in(std::string_view plugin) {
  return plugin == "event" || plugin == "window" || plugin == "app" || plugin == "os" || plugin == "path" ||
         plugin == "resources" || plugin == "menu" || plugin == "tray";
}

// The registered name of a plug-in the pages address by its short name.
std::string registered_name(std::string_view plugin) {
  // The pages' "clipboard" is looked up as "clipboard-manager"; other names are looked up as they
  // are.
  if (plugin == "clipboard") return "clipboard-manager";
  return std::string(plugin);
}

// A value of the wrong type counts as missing: {"title": 5} gives nullopt for "title", and so do
// arguments that are not an object. Callers then choose between a default and an error.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

bool bool_arg(const Json& args, const char* key, bool fallback) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_boolean()) return fallback;
  return args[key].get<bool>();
}

// Success without a value becomes JSON null, and an error passes through as its text.
Answer done(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

// Pages name a store by a bare file name in the application data folder, never by a path.
std::expected<std::shared_ptr<kv_store::Store>, std::string> page_store(const Json& args) {
  // A missing `path`, one that is not a string and an empty one are refused with the same message
  // as a real path. Both kinds of slash are looked for, so "a/b" and "a\b" fail alike.
  auto name = text_arg(args, "path");
  if (!name || name->empty() || name->find('/') != std::string::npos || name->find('\\') != std::string::npos ||
      *name == "." || *name == "..")
    return std::unexpected(std::string("a store is named by a file name in the application data folder"));
  return kv_store::open(*name);
}

Answer store_operation(const std::string& op, const Json& args) {
  auto store = page_store(args);
  if (!store) return std::unexpected(store.error());
  auto& s = **store;
  const auto key = text_arg(args, "key");
  // Asked for only by the operations that work on one key, so that "keys" or "save" succeed
  // without one. An empty key is passed on as given.
  auto need_key = [&]() -> std::expected<std::string, std::string> {
    if (!key) return std::unexpected(std::string("missing field `key`"));
    return *key;
  };
  // page_store() has opened the store by now, so only its file name is left to tell; the folder it
  // lies in is not shown to the page.
  if (op == "load" || op == "get_store" || op == "reload") return Json(s.path().filename().string());
  if (op == "get") {
    auto k = need_key();
    if (!k) return std::unexpected(k.error());
    auto value = s.get(*k);
    // `exists` tells a stored null from a missing key: both have a null `value`, but only the
    // first has `exists` true.
    return Json{{"value", value ? *value : Json(nullptr)}, {"exists", value.has_value()}};
  }
  if (op == "set") {
    auto k = need_key();
    if (!k) return std::unexpected(k.error());
    // A call without `value` stores null under the key and does not remove it; that is what
    // "delete" is for.
    s.set(*k, args.contains("value") ? args["value"] : Json(nullptr));
    return Json(nullptr);
  }
  if (op == "has") {
    auto k = need_key();
    if (!k) return std::unexpected(k.error());
    return Json(s.has(*k));
  }
  if (op == "delete") {
    auto k = need_key();
    if (!k) return std::unexpected(k.error());
    return Json(s.remove(*k));
  }
  if (op == "clear" || op == "reset") {
    s.clear();
    return Json(nullptr);
  }
  // One copy serves the listings and the length. For {"a": 1}, "keys" gives ["a"], "values" gives
  // [1], "entries" gives [["a", 1]] and "length" gives 1.
  const Json entries = s.entries();
  if (op == "keys" || op == "values" || op == "entries") {
    Json out = Json::array();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (op == "keys") out.push_back(it.key());
      if (op == "values") out.push_back(it.value());
      if (op == "entries") out.push_back(Json::array({it.key(), it.value()}));
    }
    return out;
  }
  if (op == "length") return Json(entries.size());
  if (op == "save") return done(s.save());
  return std::unexpected(fmt::format("unsupported store operation `{}`", op));
}

FileDialogOptions file_dialog_options(const std::string& op, const Json& args) {
  FileDialogOptions options;
  // "save" is decided first, so a `directory` flag sent along with it has no effect.
  options.kind = op == "save"                         ? FileDialogOptions::Kind::save_file
                 : bool_arg(args, "directory", false) ? FileDialogOptions::Kind::open_folder
                                                      : FileDialogOptions::Kind::open_file;
  options.title = text_arg(args, "title").value_or("");
  options.multiple = bool_arg(args, "multiple", false);
  options.default_path = text_arg(args, "defaultPath");
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& filter : args["filters"]) {
      // A filter without a name is kept with an empty one, and extensions that are not strings are
      // dropped one by one, so one bad entry does not cost the page its dialog.
      FileFilter f{text_arg(filter, "name").value_or(""), {}};
      if (filter.contains("extensions") && filter["extensions"].is_array())
        for (const auto& ext : filter["extensions"])
          if (ext.is_string()) f.extensions.push_back(ext.get<std::string>());
      options.filters.push_back(std::move(f));
    }
  }
  return options;
}

MessageDialogOptions message_dialog_options(const std::string& op, const Json& args) {
  MessageDialogOptions options;
  options.title = text_arg(args, "title").value_or("parvolen log");
  options.message = text_arg(args, "message").value_or("");
  // An unknown kind is shown as info.
  const auto kind = text_arg(args, "kind").value_or("info");
  options.kind = kind == "error"     ? MessageDialogOptions::Kind::error
                 : kind == "warning" ? MessageDialogOptions::Kind::warning
                                     : MessageDialogOptions::Kind::info;
  const auto ok = text_arg(args, "okLabel").value_or(op == "ask" ? "Yes" : "OK");
  const auto cancel = text_arg(args, "cancelLabel").value_or(op == "ask" ? "No" : "Cancel");
  // The order matters: the reply to "ask" and "confirm" counts button 0 as agreement, so the OK or
  // Yes label has to stay first. "message" has a single button.
  options.buttons = op == "message" ? std::vector<std::string>{ok} : std::vector<std::string>{ok, cancel};
  return options;
}

// nullopt: not an operation this shell answers for the window.
std::optional<Answer> window_operation(Shell& shell, const PluginHost& host, const std::string& label,
                                       const std::string& op, const Json& args) {
  // The label is that of the window the call came from, not one named in the arguments. Without
  // facts, even operations that do not use them, such as "get_all_windows", fail with this error.
  auto facts = host.window_facts ? host.window_facts(label) : std::nullopt;
  if (!facts) return std::unexpected(fmt::format("window not found: {}", label));
  if (op == "is_visible") return Json(facts->visible);
  if (op == "is_focused") return Json(facts->focused);
  if (op == "is_minimized") return Json(facts->minimized);
  if (op == "is_maximized") return Json(facts->maximized);
  if (op == "theme") return Json(facts->theme);
  if (op == "title") return Json(facts->title);
  if (op == "scale_factor") return Json(facts->scale_factor);
  if (op == "inner_size" || op == "outer_size") return Json{{"width", facts->width}, {"height", facts->height}};
  if (op == "get_all_windows") return Json(shell.window_labels());
  // A host that cannot set titles falls through to nullopt, which the caller turns into "not
  // supported".
  if (op == "set_title" && host.set_window_title) {
    auto title = text_arg(args, "value");
    if (!title) return std::unexpected(std::string("missing field `value`"));
    host.set_window_title(label, *title);
    return Json(nullptr);
  }
  return std::nullopt;
}

std::optional<Answer> app_operation(const PluginHost& host, const std::string& op) {
  if (op == "version") return Json(PVLN_VERSION);
  if (op == "name") return Json("parvolen log");
  if (op == "identifier") return Json("com.parvolen.app");
  if (op == "shell_version" && host.shell_version) return Json(*host.shell_version);
  if (op == "supports_multiple_windows") return Json(true);
  return std::nullopt;
}

const updater::Settings& updater_settings() {
  // Filled at the first updater call and shared afterwards. Initialization of a local static is
  // thread-safe, which matters because these calls may run on the host's offload threads.
  static const updater::Settings settings = updater::compiled_settings();
  return settings;
}

Json offer_json(const updater::Offer& offer) {
  // `date` and `body` are present even when the offer lacks them, as null, so the object has the
  // same fields each time.
  return Json{{"available", true},
              {"currentVersion", offer.current_version},
              {"version", offer.version},
              {"date", offer.date ? Json(*offer.date) : Json(nullptr)},
              {"body", offer.body ? Json(*offer.body) : Json(nullptr)}};
}

// The check runs again before a download, so a page can never install what the manifest no longer offers.
Answer updater_operation(Shell& shell, const std::string& label, const std::string& op) {
  auto offer = updater::check(updater_settings(), PVLN_VERSION);
  if (!offer) return std::unexpected(offer.error());
  // No offer is a normal answer to "check", given as null; for a download the same result is an
  // error.
  if (op == "check") return *offer ? offer_json(**offer) : Json(nullptr);
  if (!*offer) return std::unexpected(std::string("Update not available"));
  // Progress goes as events to the window that asked, while the reply follows only once
  // download_and_install() has returned. A download of unknown length starts with a null
  // `contentLength`, so a page has to manage without a total.
  auto installed = updater::download_and_install(
      **offer, updater_settings(), updater::installed_executable(), [&](const updater::Progress& p) {
        Json event;
        if (p.kind == updater::Progress::Kind::started)
          event = {{"event", "Started"},
                   {"data", {{"contentLength", p.content_length ? Json(*p.content_length) : Json(nullptr)}}}};
        else if (p.kind == updater::Progress::Kind::progress)
          event = {{"event", "Progress"}, {"data", {{"chunkLength", p.chunk_length}}}};
        else
          event = {{"event", "Finished"}};
        shell.emit_to(label, "updater://download-progress", event);
      });
  return done(installed);
}

}  // namespace

bool is_plugin_call(std::string_view command) { return command.starts_with("plugin:"); }

void answer_plugin_call(Shell& shell, Invoke call, const PluginHost& host) {
  const std::string& command = call.command;
  const std::string& label = call.window;
  const Json& args = call.args;
  // Moved out of the call, so replies go through this one from here on. The three references above
  // point into `call` and end with this function; work that may run later has to take copies.
  auto reply = std::move(call.respond);
  // Refers to the host, which is fine because it is called only before this function returns. The
  // work passed in may outlive the call and so does not touch the host.
  auto offload = [&host](std::function<void()> work) {
    if (host.offload) return host.offload(std::move(work));
    work();
  };

  const auto bar = command.find('|');
  // Relies on is_plugin_call() having matched, since 7 is the length of "plugin:". In
  // "plugin:store|get" the bar is at 12, so 5 characters give "store" and the rest is "get".
  // Without a bar the operation is empty and is still put through the checks below.
  const std::string plugin = command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  const std::string op = bar == std::string::npos ? "" : command.substr(bar + 1);
  // Both checks come before any branch, so a refused call has no effect beyond its reply and, for
  // the second check, a warning in the log.
  if (auto allowed = window_may_call(command, label); !allowed)
    return reply(std::unexpected(std::move(allowed.error())));
  if (!capability_allows(plugin, op)) {
    core::log::warn(kTarget, "Refused `{}` from window \"{}\": not granted", command, label);
    return reply(std::unexpected(fmt::format("`{}` is not allowed for the application's pages", command)));
  }
  if (!built_in(plugin)) {
    const auto registered = shell.plugins();
    // Looked up under the registered name, while the error uses the short name the page sent.
    if (std::ranges::find(registered, registered_name(plugin)) == registered.end())
      return reply(std::unexpected(fmt::format("plug-in `{}` is not available", plugin)));
  }

  if (plugin == "event") {
    if (op == "listen" || op == "unlisten") return reply(Json(nullptr));  // listeners live in the page
    auto event = text_arg(args, "event");
    if (!event) return reply(std::unexpected(std::string("missing field `event`")));
    const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    // "emit" goes out without a target; what remains is treated as sending to one, and so `target`
    // is required.
    if (op == "emit") {
      shell.emit(*event, payload);
    } else {
      auto target = text_arg(args, "target");
      if (!target) return reply(std::unexpected(std::string("missing field `target`")));
      shell.emit_to(*target, *event, payload);
    }
    return reply(Json(nullptr));
  }
  if (plugin == "window") {
    // An operation that gets no answer here falls through the later branches to the error at the
    // end.
    if (auto answer = window_operation(shell, host, label, op, args)) return reply(std::move(*answer));
  }
  if (plugin == "app") {
    if (auto answer = app_operation(host, op)) return reply(std::move(*answer));
  }
  // The platform the core runs on: the pages word speech, input and system audio after it, whatever
  // browser (and user agent) shows them.
  if (plugin == "os" && op == "platform") return reply(Json("linux"));
  // Captures copies only, because the arguments are gone by the time offloaded work may run.
  if (plugin == "store") return offload([op, args, reply] { reply(store_operation(op, args)); });
  if (plugin == "notification") {
    if (op == "is_permission_granted") return reply(Json(true));
    if (op == "request_permission" || op == "permission_state" || op == "check_permissions")
      return reply(Json("granted"));
    if (op == "notify" || op == "show") {
      Notification n{text_arg(args, "title").value_or(""), text_arg(args, "body").value_or(""), text_arg(args, "icon"),
                     text_arg(args, "sound")};
      // The shell is held by reference here and in the updater branch, so it must outlive the work
      // handed to the host.
      return offload([&shell, n, reply] { reply(done(shell.show_notification(n))); });
    }
  }
  if (plugin == "dialog") {
    if (op == "open" || op == "save") {
      const auto options = file_dialog_options(op, args);
      // Decides the shape of the answer: with `multiple`, "open" gives an array even for a single
      // file, and otherwise the first path alone. A "save" gives one path whatever `multiple`
      // says.
      const bool many = options.multiple && op == "open";
      return shell.file_dialog(options, [reply, many](FileDialogResult result) {
        // A failed dialog and an empty choice both reach the page as null, not as an error.
        if (!result || result->empty()) return reply(Json(nullptr));
        reply(many ? Json(*result) : Json(result->front()));
      });
    }
    if (op == "message" || op == "ask" || op == "confirm") {
      return shell.message_dialog(message_dialog_options(op, args), [reply, op](int button) {
        // Button 0 is the OK or Yes label, as message_dialog_options() lists it; another index
        // answers false.
        reply(op == "message" ? Json(nullptr) : Json(button == 0));
      });
    }
  }
  if (plugin == "updater" && (op == "check" || op == "download_and_install"))
    return offload([&shell, label, op, reply] { reply(updater_operation(shell, label, op)); });
  if (plugin == "process") {
    if (op == "exit") {
      // A missing code, or one that is not an integer, exits with 0.
      const int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
      // Replies first, since the process may be gone before a later answer could be sent;
      // "restart" below keeps the same order.
      reply(Json(nullptr));
      return shell.request_exit(code);
    }
    if (op == "restart") {
      reply(Json(nullptr));
      return shell.relaunch();
    }
  }
  if (plugin == "autostart") {
    if (op == "is_enabled") return reply(Json(shell.autostart_enabled()));
    // "enable" turns autostart on; another operation that has passed the checks turns it off.
    return reply(done(shell.set_autostart(op == "enable")));
  }
  // Reached when no branch above has returned, so that a granted but unknown operation gets an
  // error and the page is not left waiting.
  reply(std::unexpected(fmt::format("`{}` is not supported by this shell", command)));
}

}  // namespace platform::shell
