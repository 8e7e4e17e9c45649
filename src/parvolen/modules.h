#pragma once

namespace app {
class AppHandle;
}

// Workspace modules of the account service.
namespace parvolen::modules {

// The loop that keeps the workspace modules and their badges current. Not built yet: it logs that it has
// nothing to refresh and ends, so the setup can start it as it will start the real one.
void start_background_loop(app::AppHandle& app);

}  // namespace parvolen::modules
