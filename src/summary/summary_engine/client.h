#pragma once

#include <functional>

// The core's side of the built-in language model's child process, as far as the exit path needs it.
namespace summary::summary_engine::client {

// What stops the running child process (graceful request, up to 3 s, then kill). The manager that
// starts the child process puts it into the process-wide slot and takes it out when the child ends.
using SidecarShutdown = std::function<void()>;
void set_sidecar_shutdown(SidecarShutdown shutdown);

// For the exit: takes the stopper out of the slot, leaving it empty, and runs it; nothing happens while
// no child process runs. Blocks until the child has ended.
void force_shutdown_sidecar();

}  // namespace summary::summary_engine::client
