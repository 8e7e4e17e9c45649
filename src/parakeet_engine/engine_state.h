#pragma once

#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_engine {

// What copies of one engine share: every field behind its own lock, each held for one read or update.
struct ParakeetEngine::Shared {
  std::filesystem::path models_dir;

  std::shared_mutex current_model_lock;
  std::optional<SpeechModel> current_model;

  std::shared_mutex current_model_name_lock;
  std::optional<std::string> current_model_name;

  std::shared_mutex available_models_lock;
  std::map<std::string, ModelInfo> available_models;

  std::shared_mutex cancel_download_flag_lock;
  std::optional<std::string> cancel_download_flag;

  std::shared_mutex active_downloads_lock;
  std::set<std::string> active_downloads;

  mutable std::shared_mutex settings_lock;
  DownloadSettings settings;
};

inline bool is_razed(std::string_view name) { return name.starts_with("razed-azurar"); }
inline bool is_canary(std::string_view name) { return name.starts_with("canary"); }

// Exists when its metadata (following links) can be read; any failure counts as absence.
inline bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace parakeet_engine
