#include "app/file_commands.h"

#include "app/command.h"

namespace app {

void register_file_commands(CommandRegistry& registry) {
  // The wait for the transcription queue happens inside the stop of a recording, so the interface's poll
  // of this status only has to see an idle queue.
  registry.bind("get_transcription_status", [](CommandContext&) -> CommandResult {
    // Declared key order; it is also the alphabetical order in which Json writes them.
    return Json{{"chunks_in_queue", 0u}, {"is_processing", false}, {"last_activity_ms", 0u}};
  });
  registry.bind("echo_cancellation_supported", [](CommandContext&) -> CommandResult { return true; });
}

}  // namespace app
