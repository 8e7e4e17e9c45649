/*
 * Picks the shell's back end from the environment and then builds it. The desktop shell comes from
 * a module loaded at run time. When that module or a display is lacking, the headless shell takes
 * its place, so make_shell may return a headless shell although desktop was asked for.
 */
#include "platform/shell/choice/back_end.h"

#include "core/log.h"
#include "platform/shell/headless/headless_shell.h"

#if PVLN_HAVE_GTK_SHELL
#include <dlfcn.h>

#include "core/paths.h"
#include "platform/shell/assets.h"
#include "platform/shell/gtk/module.h"
#endif

#include <cstdlib>
#include <string_view>

namespace platform::shell {
namespace {

constexpr std::string_view kTarget = "app_lib::shell";

// An empty variable counts as unset.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

#if PVLN_HAVE_GTK_SHELL
// Null with the reason logged when the module is missing or broken, or when no display can be opened.
std::unique_ptr<Shell> load_gtk_shell() {
  const auto module = core::paths::executable_dir() / kGtkModuleFile;
  // Never closed: the shell's code and the toolkit it started stay until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto make = handle ? reinterpret_cast<PvlnGtkShellMake>(::dlsym(handle, kGtkModuleEntry)) : nullptr;
  if (!make) {
    // One read covers both steps: after a failed dlopen, dlsym is not called, so the text still
    // tells of dlopen.
    const char* why = ::dlerror();
    core::log::warn(kTarget, "The desktop shell could not be loaded ({}); starting the headless shell",
                    why ? why : kGtkModuleFile);
    return nullptr;
  }
  // The module returns a raw pointer, which is owned from here on.
  std::unique_ptr<Shell> shell(make(&interface_assets()));
  if (!shell) core::log::warn(kTarget, "no display could be opened; starting the headless shell");
  return shell;
}
#endif

}  // namespace

// An unknown value, such as "Desktop" with a capital, is logged and then ignored, so the display
// variables decide.
BackEnd choose_back_end() {
  const char* forced = std::getenv("PARVOLEN_SHELL");
  std::string_view choice = forced ? forced : "";
  if (choice == "headless") return BackEnd::headless;
  if (choice == "desktop") return BackEnd::desktop;
  if (!choice.empty()) core::log::warn(kTarget, "PARVOLEN_SHELL=\"{}\" is neither desktop nor headless", choice);
  return set("DISPLAY") || set("WAYLAND_DISPLAY") ? BackEnd::desktop : BackEnd::headless;
}

std::unique_ptr<Shell> make_shell(BackEnd back_end) {
  if (back_end == BackEnd::desktop) {
#if PVLN_HAVE_GTK_SHELL
    if (auto shell = load_gtk_shell()) return shell;
#else
    core::log::warn(kTarget, "this build has no desktop shell; starting the headless one");
#endif
  }
  return std::make_unique<headless::HeadlessShell>(headless::options_from_env());
}

}  // namespace platform::shell
