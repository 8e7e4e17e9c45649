/*
 * Picks the shell back end for this run and builds it. The choice comes from environment
 * variables, and a desktop choice still ends in the headless shell when no desktop shell can be
 * made.
 */
#include "platform/shell/shell.h"

#include "core/log.h"
#include "platform/shell/headless/headless_shell.h"

#if PVLN_HAVE_GTK_SHELL
#include "platform/shell/gtk/gtk_shell.h"
#endif

#include <cstdlib>
#include <string_view>

namespace platform::shell {
namespace {

constexpr std::string_view kTarget = "platform::shell";

bool set(const char* name) {
  // A variable that is set but empty counts as unset.
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

BackEnd choose_back_end() {
  const char* forced = std::getenv("PARVOLEN_SHELL");
  std::string_view choice = forced ? forced : "";
  if (choice == "headless") return BackEnd::headless;
  if (choice == "desktop") return BackEnd::desktop;
  // An unknown value is only reported; the display check below then decides.
  if (!choice.empty()) core::log::warn(kTarget, "PARVOLEN_SHELL=\"{}\" is neither desktop nor headless", choice);
  return set("DISPLAY") || set("WAYLAND_DISPLAY") ? BackEnd::desktop : BackEnd::headless;
}

std::unique_ptr<Shell> make_shell(BackEnd back_end) {
  if (back_end == BackEnd::desktop) {
#if PVLN_HAVE_GTK_SHELL
    // A null result falls through to the headless return at the end.
    if (auto shell = make_gtk_shell()) return shell;
    core::log::warn(kTarget, "no display could be opened; starting the headless shell");
#else
    core::log::warn(kTarget, "this build has no desktop shell; starting the headless one");
#endif
  }
  return std::make_unique<headless::HeadlessShell>(headless::options_from_env());
}

}  // namespace platform::shell
