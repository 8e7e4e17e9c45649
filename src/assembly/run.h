#pragma once

#include <string>
#include <vector>

namespace app {
class AppHandle;
}

namespace assembly {

// Assembles the application on the shell and runs its event loop, which ends the process.
[[noreturn]] void run(const std::vector<std::string>& args);

// Called by the single-instance listener when a second launch hands over its arguments.
void on_second_instance(app::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace assembly
