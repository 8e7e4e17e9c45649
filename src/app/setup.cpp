#include "app/setup.h"

#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "database/setup.h"

#include <cstdio>
#include <cstdlib>

namespace app {
namespace {
constexpr const char* kTarget = "app_lib";
}

void setup_app(AppHandle& app) {
  core::log::info(kTarget, "Application setup complete");

  // The database is the one step the setup waits for: commands must find AppState (or a first launch).
  auto started = app.runtime().run_blocking([&app] { return database::setup::initialize_database_on_startup(app); });
  if (auto result = started.get(); !result) {
    core::log::error(kTarget, "Failed to initialize database: {}", result.error());
    std::fprintf(stderr, "Failed to initialize database: %s\n", result.error().c_str());
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace app
