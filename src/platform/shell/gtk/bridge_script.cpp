/*
 * Builds the JavaScript text that links a page with the shell: one script that installs the bridge
 * object, and short ones that answer a call or deliver an event. In the page, invoke keeps a
 * promise under a fresh id and posts the call; the resolve script finds it by that id and settles
 * it once, provided the page token matches. Events carry no token and go to the listeners
 * registered at that moment.
 */
#include "platform/shell/gtk/bridge_script.h"

#include <fmt/format.h>

#include "core/json.h"

namespace platform::shell::gtk {
namespace {

// The label and the media address are spliced in as JSON string literals; everything else is fixed text.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__PARVOLEN__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.parvolen;
  if (!channel) return;
  const bytes = new Uint32Array(4);
  crypto.getRandomValues(bytes);
  const page = Array.from(bytes, (b) => b.toString(16)).join('');
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify({ page, id, cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const listen = (event, callback) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = { callback };
    listeners.get(event).add(entry);
    return () => { const set = listeners.get(event); if (set) set.delete(entry); };
  };
  const bridge = {
    window: __LABEL__,
    media: __MEDIA__,
    invoke,
    listen,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload }),
    _resolve: (token, id, ok, value) => {
      if (token !== page) return;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    _dispatch: (event, id, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry.callback({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__PARVOLEN__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view media_base) {
  std::string script(kScript);
  const auto splice = [&script](std::string_view marker, std::string_view value) {
    // The JSON literal brings its own quotes and escapes, so a quote inside the value cannot end
    // the string early. Only the first match is replaced, so a marker must stand once in the
    // script; without it, replace would throw out_of_range.
    script.replace(script.find(marker), marker.size(), core::to_compact(core::Json(std::string(value))));
  };
  splice("__LABEL__", window_label);
  splice("__MEDIA__", media_base);
  return script;
}

// value_json is pasted as it stands, so it must already be JSON, and a failure text needs its
// quotes. Page a1, id 7, ok and null give _resolve("a1", 7, true, null). The leading test makes
// the script do nothing where no bridge is installed.
std::string resolve_script(std::string_view page, std::int64_t id, bool ok, const std::string& value_json) {
  return fmt::format("window.__PARVOLEN__ && window.__PARVOLEN__._resolve({}, {}, {}, {});",
                     core::to_compact(core::Json(std::string(page))), core::to_compact(core::Json(id)),
                     ok ? "true" : "false", value_json);
}

// payload_json must be JSON too. The id becomes a JavaScript number, exact up to 2^53.
std::string dispatch_script(std::string_view event, std::uint64_t id, const std::string& payload_json) {
  return fmt::format("window.__PARVOLEN__ && window.__PARVOLEN__._dispatch({}, {}, {});",
                     core::to_compact(core::Json(std::string(event))), id, payload_json);
}

}  // namespace platform::shell::gtk
