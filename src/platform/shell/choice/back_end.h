#pragma once

#include <memory>

#include "platform/shell/shell.h"

// The choice among the shell's back ends, a library of its own above both: the desktop back end builds on the
// shell base, so the base cannot be the one that makes it.
namespace platform::shell {

enum class BackEnd { desktop, headless };

// Chosen once at start: PARVOLEN_SHELL=headless, or no display, selects the headless back end.
BackEnd choose_back_end();
std::unique_ptr<Shell> make_shell(BackEnd back_end);

}  // namespace platform::shell
