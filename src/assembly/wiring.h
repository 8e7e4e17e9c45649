#pragma once

namespace app {
class AppHandle;
}

namespace assembly {

// Sets every seam a lower layer calls back through, once, before the first command is served: the tray
// hooks and the auto-stop starter of recording control, the dictation state the call offer reads, the engines' readers
// of the stored transcription choice and the Parakeet tray refresh, and the shared launcher.
void connect_subsystems(app::AppHandle& app);

}  // namespace assembly
