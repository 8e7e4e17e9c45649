/*
 * Opens terminal windows that run tail on the file behind standard error, and keeps their child
 * processes in consoles_ so that they can be closed later. Showing adds a child, hiding takes and
 * ends them all, and the open check first drops those that have exited; mutex_ guards the list.
 */
#include "console_utils/console_utils.h"

#include <unistd.h>

#include <algorithm>

namespace console_utils {

std::optional<std::filesystem::path> Console::log_file() {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/fd/2", ec);
  // A pipe or a terminal on standard error is no regular file and gives nullopt.
  if (ec || !std::filesystem::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

std::vector<std::string> Console::terminal_argv(const std::string& terminal, const std::filesystem::path& log) {
  const std::string separator = terminal.ends_with("gnome-terminal") ? "--" : "-e";
  return {terminal, separator, "tail", "-n", "200", "-f", log.string()};
}

std::expected<std::string, std::string> Console::show_console() {
  const auto log = log_file();
  if (!log) return std::unexpected("Failed to open console: the log is written to standard error, not to a file");
  std::optional<std::filesystem::path> terminal;
  for (const auto& name : terminals_)
    if ((terminal = core::find_executable(name))) break;
  if (!terminal) return std::unexpected("Failed to open console: no terminal emulator found on PATH");
  core::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  auto child = core::ChildProcess::spawn(terminal_argv(terminal->string(), *log), options);
  if (!child) return std::unexpected("Failed to open console: " + child.error());
  std::lock_guard lock(mutex_);
  consoles_.push_back(std::move(*child));
  return "Console opened in Terminal";
}

std::expected<std::string, std::string> Console::hide_console() {
  std::vector<core::ChildProcess> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(consoles_);
  }
  // Done outside the lock, as ending a terminal may take time and would block other callers.
  for (auto& console : closing) console.terminate(std::chrono::milliseconds(500));
  return "Console closed";
}

bool Console::is_open() {
  std::lock_guard lock(mutex_);
  // try_wait() has a value once the child has exited, so a window the user closed no longer counts
  // and the next toggle opens a new one.
  std::erase_if(consoles_, [](core::ChildProcess& child) { return child.try_wait().has_value(); });
  return !consoles_.empty();
}

std::expected<std::string, std::string> Console::toggle_console() {
  return is_open() ? hide_console() : show_console();
}

Console& console() {
  static Console instance;
  return instance;
}

}  // namespace console_utils
