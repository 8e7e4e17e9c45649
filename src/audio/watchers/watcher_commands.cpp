/*
 * Binds the command that stores auto-stop's scheduled end, answering null on success and the
 * stored error's text on failure, then adds the system-audio commands.
 */
#include "app/command.h"
#include "audio/watchers/auto_stop.h"
#include "audio/watchers/system_audio_detector.h"

namespace audio::watchers {

void register_watcher_commands(app::CommandRegistry& registry) {
  registry.bind("auto_stop_set_scheduled_end", [](app::CommandContext& c) -> app::CommandResult {
    auto stored = auto_stop::set_scheduled_end(c.args.opt_text("endTime"));
    if (!stored) return std::unexpected(stored.error());
    return nullptr;
  });
  system_audio_commands::register_system_audio_commands(registry);
}

}  // namespace audio::watchers
