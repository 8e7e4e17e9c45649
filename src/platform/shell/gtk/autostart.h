#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Launch at login on Linux desktops: an XDG autostart entry for the running executable.
namespace platform::shell::gtk::autostart {

// $XDG_CONFIG_HOME/autostart/com.parvolen.app.desktop (default ~/.config/autostart/...).
std::filesystem::path entry_path();
// The entry's text; the executable path is quoted as desktop entries require.
std::string entry_text(const std::filesystem::path& executable);

std::expected<void, std::string> enable(const std::filesystem::path& executable);
std::expected<void, std::string> disable();
bool is_enabled();

}  // namespace platform::shell::gtk::autostart
