#pragma once

#include <fmt/format.h>

#include <string>

// Which windows' pages may call commands at all, asked of both shells alike: the desktop window's pages and
// the headless transport's callers must meet the same answer.
namespace window_calls {

struct WindowCall {
  const char* window;
  const char* command;  // "fail", which both test shells' handlers answer with "boom", or a plug-in's
  bool reaches_handler;
};

inline constexpr WindowCall kCalls[] = {
    {"main", "fail", true},          {"dictation-pill", "fail", true},        {"login", "fail", false},
    {"module-inbox", "fail", false}, {"a-window-nobody-made", "fail", false}, {"login", "plugin:app|version", false},
};

inline std::string refusal(const WindowCall& call) {
  return fmt::format("`{}` is not allowed in window \"{}\"", call.command, call.window);
}
inline std::string refusal_logged(const WindowCall& call) {
  return fmt::format("Refused `{}` from window \"{}\"", call.command, call.window);
}

}  // namespace window_calls
