/*
 * Logs one message and returns at once, starting no thread and leaving the handle untouched.
 */
#include "parvolen/modules.h"

#include "core/log.h"

namespace parvolen::modules {

void start_background_loop(app::AppHandle&) {
  core::log::info("app_lib::parvolen::modules", "Workspace modules are not available in this build; no refresh loop");
}

}  // namespace parvolen::modules
