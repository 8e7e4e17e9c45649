#include "dictation/commands_seam.h"

#include "core/log.h"

namespace dictation::commands {
void register_controls(app::AppHandle&) {
  core::log::info("app_lib::dictation::commands", "Dictation: controls are not available in this build");
}
}  // namespace dictation::commands

namespace dictation::pill {
void prepare(app::AppHandle&) {
  core::log::info("app_lib::dictation::pill", "Dictation: pill window is not available in this build");
}
}  // namespace dictation::pill
