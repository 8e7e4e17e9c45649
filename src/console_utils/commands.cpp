/*
 * Binds the console commands to the process-wide console and opens the desktop's settings tool.
 * The tool's argv is worked out first and then run through the registered launcher; a missing tool
 * and a failed start come back as different error texts.
 */
#include "app/app_handle.h"
#include "app/command.h"
#include "console_utils/console_utils.h"
#include "platform/launcher/launcher.h"

namespace console_utils {
namespace {

app::CommandResult answer(std::expected<std::string, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return *result;
}

app::CommandResult open_system_settings(app::CommandContext& ctx) {
  auto argv = system_settings_argv(ctx.args.text("preferencePane"));
  if (!argv)
    return std::unexpected("Failed to open system settings: no system settings tool found (gnome-control-center)");
  // A Launcher must have been registered in the application's states before this command runs.
  auto launcher = ctx.app.states().get<platform::launcher::Launcher>();
  if (auto started = launcher->run_tool(*argv); !started)
    return std::unexpected("Failed to open system settings: " + started.error());
  return nullptr;
}

}  // namespace

std::optional<std::vector<std::string>> system_settings_argv(const std::string& pane) {
  auto tool = core::find_executable("gnome-control-center");
  if (!tool) return std::nullopt;
  // The two privacy panes the interface asks for; any other name opens the privacy overview.
  const std::string panel = pane == "Privacy_Microphone" ? "microphone" : "privacy";
  // "Privacy_Microphone" gives the tool's path followed by "microphone"; an empty or unknown name
  // gives "privacy", so an unexpected pane is no error.
  return std::vector<std::string>{tool->string(), panel};
}

void register_console_commands(app::CommandRegistry& registry) {
  registry.bind("show_console", [](app::CommandContext&) { return answer(console().show_console()); });
  registry.bind("hide_console", [](app::CommandContext&) { return answer(console().hide_console()); });
  registry.bind("toggle_console", [](app::CommandContext&) { return answer(console().toggle_console()); });
  registry.bind("open_system_settings", open_system_settings);
}

}  // namespace console_utils
