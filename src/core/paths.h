#pragma once

#include <expected>
#include <filesystem>
#include <string>

// Where the application keeps its files on Linux.
namespace core::paths {

inline constexpr const char* kIdentifier = "com.parvolen.app";

std::filesystem::path home_dir();
// $XDG_DATA_HOME/com.parvolen.app (default ~/.local/share/com.parvolen.app)
std::filesystem::path app_data_dir();
// $XDG_CONFIG_HOME/com.parvolen.app (default ~/.config/com.parvolen.app)
std::filesystem::path app_config_dir();
// $XDG_DATA_HOME ("application support"): the parent of app_data_dir()
std::filesystem::path app_support_dir();
// $XDG_RUNTIME_DIR/com.parvolen.app, or com.parvolen.app-<uid> in the temporary directory: created 0700, or
// found as a real folder of this user that no one else may enter. Anything else is refused with the reason,
// as another account could have made it first to read what is put there.
std::expected<std::filesystem::path, std::string> runtime_dir();
// The folder of the running executable.
std::filesystem::path executable_dir();
// The application's resources: <executable_dir>/resources, or PARVOLEN_RESOURCES_DIR when set.
std::filesystem::path resources_dir();

}  // namespace core::paths
