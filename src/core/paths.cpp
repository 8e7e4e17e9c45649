#include "core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace core::paths {
namespace fs = std::filesystem;
namespace {

fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

fs::path xdg(const char* variable, const char* fallback_under_home) {
  fs::path base = env_path(variable);
  // Relative XDG values are invalid by the base-directory rules and are ignored.
  if (base.empty() || base.is_relative()) base = home_dir() / fallback_under_home;
  return base;
}

}  // namespace

fs::path home_dir() {
  fs::path home = env_path("HOME");
  return home.empty() ? fs::temp_directory_path() : home;
}

fs::path app_support_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path app_data_dir() { return app_support_dir() / kIdentifier; }
fs::path app_config_dir() { return xdg("XDG_CONFIG_HOME", ".config") / kIdentifier; }

fs::path runtime_dir() {
  fs::path base = env_path("XDG_RUNTIME_DIR");
  fs::path dir = !base.empty() && base.is_absolute()
                     ? base / kIdentifier
                     : fs::temp_directory_path() / (std::string(kIdentifier) + "-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path resources_dir() {
  fs::path configured = env_path("PARVOLEN_RESOURCES_DIR");
  return configured.empty() ? executable_dir() / "resources" : configured;
}

}  // namespace core::paths
