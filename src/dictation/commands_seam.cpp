#include "dictation/commands_seam.h"

#include "core/log.h"

namespace dictation::commands {
namespace {
constexpr const char* kTarget = "app_lib::dictation::commands";
}

void register_controls(app::AppHandle&) {
  core::log::info(kTarget, "Dictation: controls are not available in this build");
}

void abandon_press(app::AppHandle&) {
  core::log::info(kTarget, "Dictation: abandoning a press is not available in this build");
}

void cancel_session(app::AppHandle&) {
  core::log::info(kTarget, "Dictation: cancelling a session is not available in this build");
}

void paste_last(app::AppHandle&) {
  core::log::info(kTarget, "Dictation: pasting the last dictation is not available in this build");
}
void toggle(app::AppHandle&) { core::log::info(kTarget, "Dictation: toggling is not available in this build"); }
}  // namespace dictation::commands

namespace dictation::pill {
void prepare(app::AppHandle&) {
  core::log::info("app_lib::dictation::pill", "Dictation: pill window is not available in this build");
}
}  // namespace dictation::pill
