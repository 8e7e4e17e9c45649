/*
 * Keeps one optional folder path behind a mutex; creating the directory and logging happen before
 * the lock is taken, so readers never wait on the disk.
 */
#include "core/models_folder.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "core/paths.h"

namespace core {

void ModelsFolder::set(const std::filesystem::path& folder, std::string_view target, std::string_view what) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    // Overwrites ec, so the test below sees the outcome of the creation and not an error left by
    // exists.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      log::error(target, "Failed to create models directory: {}", ec.message());
      return;
    }
  }
  log::info(target, "{} set to: {}", what, folder.string());
  assign(folder);
}

void ModelsFolder::set_in_app_data(std::string_view target, std::string_view what) {
  const std::filesystem::path data_dir = paths::app_data_dir();
  if (data_dir.empty()) {
    std::fprintf(stderr, "Failed to get app data dir\n");
    std::abort();
  }
  set(data_dir / "models", target, what);
}

void ModelsFolder::assign(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

std::optional<std::filesystem::path> ModelsFolder::get() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released.
  return folder_;
}

}  // namespace core
