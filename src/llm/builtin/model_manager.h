#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"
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

// One progress report of a download.
struct DownloadProgress {
  std::uint64_t downloaded_bytes = 0;  // present so far, a resumed part included
  std::uint64_t total_bytes = 0;       // 0 when the server announces no size
  double downloaded_mb = 0;
  double total_mb = 0;
  double speed_mbps = 0;     // MiB per second; 0 in the first and the last report
  std::uint8_t percent = 0;  // downloaded × 100 / total, saturated at 255; 0 without a total
};
using ProgressCallback = std::function<void(const DownloadProgress&)>;

// How downloads wait: every limit runs on `clock`.
struct DownloadSettings {
  const core::Clock* clock = &core::system_clock();
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds request_timeout{3'600'000};
  std::chrono::milliseconds stall_timeout{30'000};
  std::chrono::milliseconds report_interval{500};
  std::chrono::milliseconds check_delay{100};
};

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

  // Fetches a catalogue model's file from its addresses in turn, resuming a partial file with a range
  // request, giving up on an address after 30 s without data, reporting progress and stopping when a
  // cancellation names the model. A body that ends before its announced length fails the attempt (the next
  // address resumes it). Fails with one text; "CANCELLED: Download cancelled by user" when cancelled.
  std::expected<void, std::string> download_model_detailed(const std::string& name,
                                                           ProgressCallback on_progress = nullptr);
  // The first four bytes are "GGUF", "ggml", "ggjt" or "ggla".
  static std::expected<void, std::string> validate_gguf_file(const std::filesystem::path& path);

  bool is_model_ready(std::string_view name) const;
  // An orphan entry's file or a catalogue model's file; the entry goes (orphan) or becomes "not_downloaded".
  std::expected<void, std::string> delete_model(const std::string& name);
  // Names the model whose download must stop and marks it "not_downloaded"; the download sees it before
  // its next block.
  void cancel_download(const std::string& name);

  // What a running download changes in place: its entry's status and the set of active downloads, whose
  // entries a scan keeps as they are.
  void set_status(std::string_view name, ModelStatus status);
  void set_download_active(const std::string& name, bool active);

  void set_download_settings(DownloadSettings settings) { download_settings_ = settings; }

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
  mutable std::shared_mutex cancel_lock_;
  std::optional<std::string> cancel_request_;
  DownloadSettings download_settings_;

  friend class Download;
};

}  // namespace summary::summary_engine
