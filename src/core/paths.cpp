/*
 * Works out the application's folders from environment variables, with fallbacks when these are
 * unset or empty. The data, config and resource functions only compute a path; they neither create
 * it nor check that it exists. `runtime_dir` also creates its folder, then verifies type, owner
 * and mode before it hands the path out.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace core::paths {
namespace fs = std::filesystem;
namespace {

// Unset and empty variables both give an empty path, so callers have one case to test.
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

std::expected<fs::path, std::string> runtime_dir() {
  fs::path base = env_path("XDG_RUNTIME_DIR");
  // The user id keeps accounts apart in the shared temporary directory: uid 1000 gets
  // `com.parvolen.app-1000`.
  fs::path dir = !base.empty() && base.is_absolute()
                     ? base / kIdentifier
                     : fs::temp_directory_path() / (std::string(kIdentifier) + "-" + std::to_string(::geteuid()));
  if (!base.empty() && base.is_absolute()) {
    std::error_code ec;
    // mkdir below makes a single level, so missing parents are created here. An error is ignored
    // because mkdir then fails and reports it.
    fs::create_directories(base, ec);
  }
  // An existing entry of whatever type passes here; the checks below decide about it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create the runtime folder {}: {}", dir.string(), std::strerror(errno)));
  // Checked on the opened folder itself, so a swap after the check changes nothing; a link is never followed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat facts {};
  if (fd < 0) {
    // Saved at once, as the lstat below may overwrite errno. When lstat shows another user's
    // folder, control falls through to the owner check, which words the refusal.
    const int error = errno;
    // Another user's private folder cannot even be opened: say whose it is, as for one that can.
    if (error != EACCES || ::lstat(dir.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid == ::geteuid())
      return std::unexpected(
          fmt::format("the runtime folder {} is not a folder of its own ({})", dir.string(),
                      error == ELOOP || error == ENOTDIR ? "a link or a file" : std::strerror(error)));
  } else {
    const bool stated = ::fstat(fd, &facts) == 0;
    ::close(fd);
    if (!stated) return std::unexpected(fmt::format("cannot read the runtime folder {}", dir.string()));
  }
  if (facts.st_uid != ::geteuid())
    return std::unexpected(
        fmt::format("the runtime folder {} belongs to another user (uid {}); remove it or set "
                    "XDG_RUNTIME_DIR",
                    dir.string(), facts.st_uid));
  // One group or other bit is enough to refuse: 0755 & 077 leaves 055, while 0700 leaves 0.
  if ((facts.st_mode & 077) != 0)
    return std::unexpected(
        fmt::format("the runtime folder {} is open to other users (mode {:04o}); remove it or "
                    "make it 0700",
                    dir.string(), facts.st_mode & 07777));
  return dir;
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the current directory takes its place.
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path resources_dir() {
  fs::path configured = env_path("PARVOLEN_RESOURCES_DIR");
  return configured.empty() ? executable_dir() / "resources" : configured;
}

}  // namespace core::paths
