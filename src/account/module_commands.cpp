/*
 * Carries out the interface's module commands on the shell's child webviews and on the shared
 * state(). Commands that need a page to load start it and return; the view is shown later, by
 * mark_ready, if its module is still the wanted one. Registration also binds checks for the Module
 * and Bounds records, which the argument helpers rely on.
 */
#include <fmt/format.h>

#include "account/module_views.h"
#include "account/modules.h"
#include "account/sign_in.h"
#include "app/app_handle.h"
#include "app/command.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/shell/shell.h"

namespace parvolen::modules {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using namespace std::chrono_literals;

constexpr const char* kTarget = "app_lib::parvolen::modules";
constexpr Module kPrewarmed[] = {Module::calendar, Module::inbox, Module::chat};

// Dereferences without a test, so the argument must already have passed the "Module" check bound
// below; bounds_arg depends on the "Bounds" check in the same way.
Module module_arg(CommandContext& ctx) { return *from_json(ctx.args.json("module").get<std::string>()); }
PlacementBounds bounds_arg(CommandContext& ctx) { return *read_bounds(ctx.args.json("bounds")); }
std::string view_of(Module module) { return std::string(label(module)); }

// The flag turns false through mark_unavailable or a reportApps call from the web app.
bool unavailable(Module module) {
  std::lock_guard lock(state().badges_mutex);
  return state().badges.available(module) == false;
}

// Returns at once; a background task then loads the modules one after another.
CommandResult prewarm(CommandContext& ctx) {
  auto& shell = ctx.app.shell();
  if (!shell.has_window("main")) return std::unexpected(std::string("Main window is not available"));
  // The inner size is divided by the scale factor to get layout units: 2200 by 1400 at scale 2
  // becomes 1100 by 700.
  const auto size = shell.window_inner_size("main").value_or(std::pair{2200, 1400});
  const double scale = shell.window_scale_factor("main").value_or(1.0);
  const double width = size.first / scale;
  const double height = size.second / scale;
  // Puts the view wholly left of the window while keeping its real size: a width of 1100 spans
  // -1200 to -100. The last 0 means no viewport height, so child_rect adds no offset.
  const PlacementBounds hidden{-(width + 100), 0, width, height, 0};
  ctx.app.runtime().spawn_blocking([&app = ctx.app, hidden] {
    for (Module module : kPrewarmed) {
      // Tested on each turn, since the user may open a module, or it may turn out unavailable,
      // while an earlier one loads.
      if (unavailable(module) || app.shell().has_webview(view_of(module))) continue;
      core::log::info(kTarget, "Starting parvolen {} module in the background", display_name(module));
      if (auto made = create_module_webview(app, module, hidden); !made) {
        core::log::warn(kTarget, "{}", made.error());
        continue;
      }
      const auto created = clock().steady_now();
      // Holds back the next module until this one is ready, its view is closed or ten seconds have
      // passed.
      while (!state().is_ready(module) && app.shell().has_webview(view_of(module)) &&
             clock().steady_now() - created < 10s)
        core::sleep_for(clock(), 200ms);
    }
  });
  return Json(nullptr);
}

CommandResult show(CommandContext& ctx) {
  const Module module = module_arg(ctx);
  if (unavailable(module))
    return std::unexpected(
        fmt::format("unavailable: {} is not enabled for your parvolen workspace.", display_name(module)));
  // Must come before the view is created or found ready, because mark_ready shows a view only
  // while its module is wanted.
  state().set_wanted(module);
  auto& shell = ctx.app.shell();
  for (Module other : kAll)
    if (other != module && shell.has_webview(view_of(other))) shell.hide_webview(view_of(other));
  const PlacementBounds bounds = bounds_arg(ctx);
  // A new view starts hidden, so success here means that loading began, not that the page is
  // visible.
  if (!shell.has_webview(view_of(module))) {
    core::log::info(kTarget, "Opening parvolen {} module", display_name(module));
    auto made = create_module_webview(ctx.app, module, bounds);
    if (!made) return std::unexpected(made.error());
    return Json(nullptr);
  }
  shell.set_webview_bounds(view_of(module), child_rect(ctx.app, bounds));
  // A view that is not ready stays hidden, and mark_ready shows it once it is.
  if (state().is_ready(module)) {
    shell.show_webview(view_of(module));
    shell.focus_webview(view_of(module));
  }
  return Json(nullptr);
}

CommandResult set_bounds(CommandContext& ctx) {
  const Module module = module_arg(ctx);
  if (ctx.app.shell().has_webview(view_of(module)))
    ctx.app.shell().set_webview_bounds(view_of(module), child_rect(ctx.app, bounds_arg(ctx)));
  return Json(nullptr);
}

CommandResult hide_all(CommandContext& ctx) {
  // Cleared before hiding, so a page that becomes ready in the meantime does not bring itself back
  // on screen.
  state().set_wanted(std::nullopt);
  for (Module module : kAll)
    if (ctx.app.shell().has_webview(view_of(module))) ctx.app.shell().hide_webview(view_of(module));
  return Json(nullptr);
}

CommandResult set_theme(CommandContext& ctx) {
  const bool dark = ctx.args.boolean("dark");
  // Kept for views created later and for pages loaded later; the loop below reaches only pages
  // already open.
  state().dark_theme = dark;
  for (Module module : kAll)
    if (ctx.app.shell().has_webview(view_of(module)))
      (void)ctx.app.shell().eval_webview(view_of(module), theme_call(dark));
  return Json(nullptr);
}

CommandResult open_path(CommandContext& ctx) {
  const Module module = module_arg(ctx);
  const std::string& requested = ctx.args.text("path");
  auto address = module_path_url(module, requested);
  if (!address) return std::unexpected(fmt::format("Not a {} page: {}", display_name(module), requested));
  auto& shell = ctx.app.shell();
  if (!shell.has_webview(view_of(module))) {
    // With no view yet, the address waits for create_module_webview, which opens it in place of
    // the module's start page. A later request for the same module replaces it.
    std::lock_guard lock(state().pending_mutex);
    state().pending_path[module] = *address;
    return Json(nullptr);
  }
  // Cleared before the load, so that show() does not reveal the view while the page is changing.
  state().set_ready(module, false);
  shell.hide_webview(view_of(module));
  shell.load_webview_url(view_of(module), *address);
  return Json(nullptr);
}

CommandResult badges(CommandContext&) { return state().badges_copy().to_json(); }

CommandResult web_sign_in(CommandContext& ctx) {
  auto signed_in = sign_in::web_sign_in(ctx.app);
  if (!signed_in) return std::unexpected(signed_in.error());
  reload_modules_waiting_for_login(ctx.app);
  return Json(nullptr);
}

}  // namespace

void register_module_commands(app::CommandRegistry& registry) {
  registry.bind("parvolen_modules_prewarm", prewarm);
  registry.bind("parvolen_module_show", show);
  registry.bind("parvolen_module_set_bounds", set_bounds);
  registry.bind("parvolen_module_hide_all", hide_all);
  registry.bind("parvolen_module_set_theme", set_theme);
  registry.bind("parvolen_module_open_path", open_path);
  registry.bind("parvolen_module_badges", badges);
  registry.bind("parvolen_web_sign_in", web_sign_in);
  registry.bind_record("Module", [](const Json& value) -> std::expected<void, std::string> {
    if (!value.is_string()) return std::unexpected(std::string("invalid type: expected a module name"));
    if (!from_json(value.get<std::string>()))
      return std::unexpected(fmt::format("unknown variant `{}`, expected one of `calendar`, `inbox`, `chat`, `time`",
                                         value.get<std::string>()));
    return {};
  });
  // Parses only to validate and drops the result; bounds_arg parses the value again.
  registry.bind_record("Bounds", [](const Json& value) -> std::expected<void, std::string> {
    auto bounds = read_bounds(value);
    if (!bounds) return std::unexpected(bounds.error());
    return {};
  });
}

}  // namespace parvolen::modules
