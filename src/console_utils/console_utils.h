#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.h"

namespace app {
class CommandRegistry;
}

// A terminal window that follows the application's log live. The log goes to standard error, so a console
// can follow it only when standard error is a file. The terminals are children of this process, which is
// how a later hide finds and closes exactly the consoles it opened.
namespace console_utils {

inline const std::vector<std::string> kTerminals = {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"};

class Console {
 public:
  explicit Console(std::vector<std::string> terminals = kTerminals) : terminals_(std::move(terminals)) {}

  std::expected<std::string, std::string> show_console();
  std::expected<std::string, std::string> hide_console();
  std::expected<std::string, std::string> toggle_console();
  bool is_open();

  // The file standard error is written to, when it is a regular file.
  static std::optional<std::filesystem::path> log_file();
  // The terminal's argv that follows `log` ("--" for gnome-terminal, "-e" for the others).
  static std::vector<std::string> terminal_argv(const std::string& terminal, const std::filesystem::path& log);

 private:
  std::vector<std::string> terminals_;
  std::mutex mutex_;
  std::vector<core::ChildProcess> consoles_;
};

// The process-wide console of the commands.
Console& console();

// Binds show_console, hide_console, toggle_console and open_system_settings.
void register_console_commands(app::CommandRegistry& registry);

// The settings tool's argv for a privacy pane name ("Privacy_Microphone"), when a tool is installed.
std::optional<std::vector<std::string>> system_settings_argv(const std::string& pane);

}  // namespace console_utils
