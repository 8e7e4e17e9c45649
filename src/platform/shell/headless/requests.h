#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/shell/shell.h"

// What the headless server reads from a request: bodies of the /ipc endpoints and the access facts.
// Every function takes untrusted bytes and answers a value or a text; none throws.
namespace platform::shell::headless {

// write_file_to_path carries file bytes as JSON numbers, four bytes of text per byte of file.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kTokenHeader = "X-Parvolen-Token";
inline constexpr std::string_view kTokenCookie = "parvolen_token";

struct InvokeRequest {
  std::string command;
  Json args = Json::object();
  std::string window = "main";
};
// {"cmd": text, "args": object (absent or null: {}), "window": text (absent: "main")}
std::expected<InvokeRequest, std::string> parse_invoke(std::string_view body);

struct EmitRequest {
  std::string event;
  Json payload;
  std::string window = "main";
};
// {"event": text, "payload": any (absent: null), "window": text (absent: "main")}
std::expected<EmitRequest, std::string> parse_emit(std::string_view body);

struct TrayClick {
  std::string tray;
  std::string item;
};
// The body of POST /ipc/shell; every key optional:
//   {"file_dialog":    [["/a.wav"], null],     answers for the next file dialogs, in order; null: cancelled
//    "message_dialog": [1, -1],                button index for the next message boxes; -1: dismissed
//    "clipboard":      "text",                 as if another application had copied it
//    "tray_click":     {"tray": "id", "item": "id"},
//    "menu_click":     "nav:settings",         an application-menu item
//    "close_window":   "main",                 the window's close button
//    "reopen":         true,                   a click on the application's icon
//    "page": [{"label": "module-inbox", "event": "finished", "url": "https://…"}, …]}
//                                              what a remote page does, in order: "started"/"finished" loading
//                                              `url` (which becomes the view's address), "title" (`title`),
//                                              "navigate" to `url` (asks the view's handler; allowed, the view
//                                              moves there), "new_window" for `url`, "eval_answer": the JSON
//                                              text `value` answers the view's next evaluation with a result
// Answers are queued after those already scripted; the events run on the main loop.
struct PageEvent {
  std::string label;
  std::string event;
  std::string url;
  std::string title;
  std::string value;
};
struct Script {
  std::vector<FileDialogResult> file_dialogs;
  std::vector<int> message_dialogs;
  std::optional<std::string> clipboard;
  std::optional<TrayClick> tray_click;
  std::optional<std::string> menu_click;
  std::optional<std::string> close_window;
  bool reopen = false;
  std::vector<PageEvent> page_events;
  // The monitor every window is on from now (physical pixels); a null "monitor" means none is known.
  std::optional<std::optional<Monitor>> monitor;
};
std::expected<Script, std::string> parse_script(std::string_view body);

// The query of POST /ipc/upload (the part of the target after "?"): "name=N&size=S" begins an upload of S
// bytes named N with its first piece as the body, "id=I&offset=O" sends the piece at byte O of upload I.
// Keys and values are form-decoded, bytes kept as they are; the first of a repeated key counts; numbers
// are decimal digits alone, within 64 bits.
struct UploadStart {
  std::string name;
  std::uint64_t size = 0;
};
struct UploadNext {
  std::string id;
  std::uint64_t offset = 0;
};
using UploadRequest = std::variant<UploadStart, UploadNext>;
std::expected<UploadRequest, std::string> parse_upload(std::string_view query);

struct AccessFacts {
  std::string_view host;                   // the Host header
  std::optional<std::string_view> origin;  // the Origin header when sent
  std::optional<std::string_view> token_header;
  std::optional<std::string_view> cookie_header;
  std::optional<std::string_view> token_query;  // ?token= on a page request
};
enum class Access { allowed, bad_host, foreign_origin, no_token };
Access check_access(const AccessFacts& facts, int port, std::string_view token);

// Whether a request head carries the token where check_access looks for it: the token header, the token
// cookie, or ?token= on a page request. The rest of the access check waits for the whole request.
bool head_carries_token(std::string_view head, std::string_view token);

// The value of one cookie in a Cookie header.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);
// Comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace platform::shell::headless
