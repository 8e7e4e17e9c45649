#include "summary/templates/loader.h"

#include <mutex>

#include "core/log.h"

namespace summary::templates::loader {
namespace {
std::mutex dir_mutex;
std::optional<std::filesystem::path> bundled_dir;
}  // namespace

void set_bundled_templates_dir(const std::filesystem::path& dir) {
  {
    std::lock_guard lock(dir_mutex);
    bundled_dir = dir;
  }
  core::log::info("app_lib::summary::templates::loader", "Bundled templates directory set to: \"{}\"", dir.string());
}

std::optional<std::filesystem::path> bundled_templates_dir() {
  std::lock_guard lock(dir_mutex);
  return bundled_dir;
}

}  // namespace summary::templates::loader
