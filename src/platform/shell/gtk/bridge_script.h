#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The page side of the desktop window's bridge: a user script that every page of the application's
// own origin (app://localhost) in a shell window receives before its first script runs. Child web
// views and remote pages never get it, and the shell refuses their messages in any case.
//
// Contract for the interface's bridge module (it detects the desktop transport by the global):
//
//   window.__PARVOLEN__.invoke(cmd, args = {}) -> Promise
//       Calls an application command, or a plug-in operation when cmd is "plugin:<name>|<operation>".
//       Resolves with the command's JSON value; rejects with its failure text (a string).
//   window.__PARVOLEN__.listen(event, callback) -> unlisten()
//       callback({event, id, payload}) for every event the core emits to all windows or to this one.
//   window.__PARVOLEN__.emit(event, payload)          -> Promise  (to every window and core listener)
//   window.__PARVOLEN__.emitTo(window, event, payload) -> Promise  (to one window label)
//   window.__PARVOLEN__.window                        the label of the page's window ("main", ...)
//   window.__PARVOLEN__.media                         where the players' addresses start
//       ("http://127.0.0.1:PORT/SECRET"; a meeting's audio is that + "/media/audio?path=<file>")
//
// Wire: the page posts the JSON text {"page", "id", "cmd", "args"} to the script message handler
// "parvolen"; the shell answers by evaluating __PARVOLEN__._resolve(page, id, ok, value) in the same
// web view, and delivers events with __PARVOLEN__._dispatch(event, id, payload). "page" is a random
// token of the page load, so an answer that arrives after a reload never resolves a newer call.
//
// Events the shell itself sends to pages: "window:theme-changed" ("light" | "dark") and
// "window:drag-drop" ({"paths": [...], "position": {"x", "y"}}).
namespace platform::shell::gtk {

inline constexpr std::string_view kMessageHandler = "parvolen";

// The user script for a window with this label.
std::string bridge_script(std::string_view window_label, std::string_view media_base);

// Scripts the shell evaluates in a page to answer a call and to deliver an event.
std::string resolve_script(std::string_view page, std::int64_t id, bool ok, const std::string& value_json);
std::string dispatch_script(std::string_view event, std::uint64_t id, const std::string& payload_json);

}  // namespace platform::shell::gtk
