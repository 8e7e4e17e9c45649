#pragma once

#include "platform/shell/shell.h"

// The desktop back end as a module the executable loads only when it starts the desktop shell, so that a
// headless core never maps GTK, WebKit and everything they pull in. The module holds the back end's own
// code alone; what it calls of the core is the executable's, never a second copy with state of its own.
namespace platform::shell {

struct AssetTable;

// Beside the executable.
inline constexpr const char* kGtkModuleFile = "libpvln_shell_gtk.so";
inline constexpr const char* kGtkModuleEntry = "pvln_gtk_shell_make";

}  // namespace platform::shell

// The desktop shell serving `assets`, owned by the caller, or null when no display can be opened. The
// module must stay loaded while the shell lives.
extern "C" platform::shell::Shell* pvln_gtk_shell_make(const platform::shell::AssetTable* assets);
using PvlnGtkShellMake = decltype(&pvln_gtk_shell_make);
