#include "diarization_engine/commands.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/paths.h"

namespace diarization_engine::commands {
namespace {
constexpr const char* kTarget = "app_lib::diarization_engine::commands";
std::mutex folder_mutex;
std::optional<std::filesystem::path> folder;
}  // namespace

void set_models_directory(app::AppHandle&) {
  const std::filesystem::path data_dir = core::paths::app_data_dir();
  if (data_dir.empty()) {
    std::fprintf(stderr, "Failed to get app data dir\n");
    std::abort();
  }
  const auto models = data_dir / "models";
  std::error_code ec;
  if (!std::filesystem::exists(models, ec) && !std::filesystem::create_directories(models, ec) && ec)
    core::log::error(kTarget, "Failed to create models directory: {}", ec.message());
  core::log::info(kTarget, "Diarization base models directory set to: {}", models.string());
  std::lock_guard lock(folder_mutex);
  folder = models;
}

std::optional<std::filesystem::path> models_directory() {
  std::lock_guard lock(folder_mutex);
  return folder;
}

std::expected<void, std::string> diarization_init() {
  if (!models_directory()) return std::unexpected("Models directory not initialized");
  return std::unexpected("Failed to initialize diarization engine: the engine is not available in this build");
}

void restore_settings(app::AppHandle&) {
  core::log::info(kTarget, "Diarization is not available in this build; no settings to restore");
}

}  // namespace diarization_engine::commands
