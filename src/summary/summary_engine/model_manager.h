#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

// The built-in models' files in the models folder: which catalogue model is usable, in which state each
// is, and which other GGUF files lie there.
namespace summary::summary_engine {

struct NotDownloaded {};
struct Downloading {
  std::uint8_t progress = 0;
};
struct Available {};
struct Corrupted {
  std::uint64_t file_size = 0;          // MiB on disk
  std::uint64_t expected_min_size = 0;  // lower end of the size window, MiB
};
struct Error {
  std::string text;
};
using ModelStatus = std::variant<NotDownloaded, Downloading, Available, Corrupted, Error>;

struct ModelInfo {
  std::string name;
  std::string display_name;
  ModelStatus status;
  std::filesystem::path path;
  std::uint64_t size_mb = 0;
  std::uint32_t context_size = 0;
  std::string description;
  std::string gguf_file;
};

inline constexpr std::string_view kOrphanPrefix = "orphan:";
inline constexpr std::uint64_t kMiB = 1024 * 1024;

core::Json to_json(const ModelStatus& status);
core::Json to_json(const ModelInfo& info);

// The usable size window of a catalogue model of `size_mb` MiB, ends included.
struct SizeWindow {
  std::uint64_t min_mb;
  std::uint64_t max_mb;
};
SizeWindow size_window(std::uint64_t size_mb);

class ModelManager {
 public:
  // Without a folder: the fallback "parvolen log/models/summary" under the user's data (or home) folder.
  static std::expected<std::shared_ptr<ModelManager>, std::string> new_with_models_dir(
      std::optional<std::filesystem::path> models_dir);

  // Creates the folder when missing, then scans.
  std::expected<void, std::string> init();
  // Rebuilds the whole table from the disk and swaps it in; never fails.
  void scan_models();
  // Catalogue order (legacy models only while they have a file, a download or an error), then orphans by name.
  std::vector<ModelInfo> list_models() const;
  std::optional<ModelInfo> get_model_info(std::string_view name) const;

  // What a running download changes in place: its entry's status and the set of active downloads, whose
  // entries a scan keeps as they are.
  void set_status(std::string_view name, ModelStatus status);
  void set_download_active(const std::string& name, bool active);

  const std::filesystem::path& models_dir() const { return models_dir_; }

  explicit ModelManager(std::filesystem::path models_dir) : models_dir_(std::move(models_dir)) {}

 private:
  bool download_active(const std::string& name) const;
  std::optional<ModelInfo> entry(const std::string& name) const;

  std::filesystem::path models_dir_;
  mutable std::shared_mutex table_lock_;
  std::map<std::string, ModelInfo> table_;
  mutable std::shared_mutex downloads_lock_;
  std::set<std::string> active_downloads_;
};

}  // namespace summary::summary_engine
