/*
 * Turns launch at login on and off by writing or removing one desktop entry in the user's
 * autostart folder. The file is the only state: enable, disable and is_enabled each work out its
 * path anew, so they agree as long as the environment stays the same.
 */
#include "platform/shell/gtk/autostart.h"

#include "core/files.h"
#include "core/paths.h"

#include <fmt/format.h>

#include <cstdlib>

namespace platform::shell::gtk::autostart {
namespace {

// A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
std::filesystem::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  return core::paths::home_dir() / ".config";
}

// Exec keys: arguments with reserved characters go in double quotes, where ", `, $ and \ are escaped;
// a literal % is doubled in any case.
std::string quote_exec_argument(std::string_view text) {
  // The quotes are always added, so /opt/my app/50% becomes "/opt/my app/50%%".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::filesystem::path entry_path() {
  return config_home() / "autostart" / (std::string(core::paths::kIdentifier) + ".desktop");
}

std::string entry_text(const std::filesystem::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=parvolen log\n"
      "Comment=parvolen log - AI Meeting Assistant\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quote_exec_argument(executable.string()));
}

std::expected<void, std::string> enable(const std::filesystem::path& executable) {
  const auto path = entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  return core::files::write_atomic(path, entry_text(executable));
}

std::expected<void, std::string> disable() {
  std::error_code ec;
  // A missing file is no error for remove, so disabling twice succeeds.
  std::filesystem::remove(entry_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", entry_path().string(), ec.message()));
  return {};
}

// Looks only at whether the file is there, not at its contents; a failed lookup counts as not
// enabled.
bool is_enabled() {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(), ec);
}

}  // namespace platform::shell::gtk::autostart
