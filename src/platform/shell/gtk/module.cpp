#include "platform/shell/gtk/module.h"

#include "core/log.h"
#include "platform/shell/gtk/gtk_shell.h"

namespace {
constexpr std::string_view kTarget = "app_lib::shell";
}  // namespace

extern "C" __attribute__((visibility("default"))) platform::shell::Shell* pvln_gtk_shell_make(
    const platform::shell::AssetTable* assets) {
  // Nothing may unwind into the loader's caller through a C entry.
  try {
    return platform::shell::make_gtk_shell(*assets).release();
  } catch (const std::exception& e) {
    core::log::error(kTarget, "The desktop shell failed to start: {}", e.what());
    return nullptr;
  }
}
