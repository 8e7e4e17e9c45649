#pragma once

#include "core/json.h"
#include "dictation/settings.h"

namespace app {
class AppHandle;
}

// One press of a dictation shortcut, and what turns the stored settings into bound shortcuts.
namespace dictation::commands {

// Starts a dictation when none is active, finishes the active one otherwise.
void run(app::AppHandle& app, bool edit);
// Brings the hotkey thread, the shortcut bindings and its trigger dispatcher in line with the record.
void apply_settings(app::AppHandle& app, const settings::DictationSettings& settings);
// Learns from a correction the native module observed ("before" and "after").
void save_observed_correction(app::AppHandle& app, const core::Json& reply);
// Follows the field a dictation was pasted into, for corrections.
void watch_corrections(app::AppHandle& app, std::uint64_t generation);

}  // namespace dictation::commands
