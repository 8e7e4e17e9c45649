#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "diarization_engine/types.h"

// The speaker-model catalogue, where each model's files lie, what state they are in, and their downloads.
namespace diarization_engine {

inline constexpr const char* kDefaultModelId = "nemotron-3-diarization";
inline constexpr std::uint64_t kSortformerMinBytes = 52'428'800;
inline constexpr std::uint64_t kSegmentationMinBytes = 4'194'304;
inline constexpr std::uint64_t kEmbeddingMinBytes = 15'728'640;

// Download hosts, read from PARVOLEN_DIARIZATION_PRIMARY_HOST, _HUB_HOST and _RELEASES_HOST at each call.
struct DownloadHosts {
  std::string primary;   // object-store download host
  std::string hub;       // model-hosting site, down to the pinned revision of the repository
  std::string releases;  // release downloads of the code-hosting site
  static DownloadHosts from_environment();
};

// The six models, in list order, with their download URLs on `hosts`.
std::vector<DiarizationModelCatalogEntry> catalog(const DownloadHosts& hosts = DownloadHosts::from_environment());

// One progress report of one file.
struct DownloadProgress {
  std::string model_id;
  std::string stage;  // "model", "segmentation" or "embedding"
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  double downloaded_mb = 0.0;
  double total_mb = 0.0;
  double speed_mbps = 0.0;
  std::uint8_t progress = 0;

  static DownloadProgress make(std::string model_id, std::string stage, std::uint64_t downloaded, std::uint64_t total,
                               double speed);
  // The "diarization-model-download-progress" payload, members in byte order.
  core::Json to_event() const;
};
using ProgressCallback = std::function<void(const DownloadProgress&)>;

class DiarizationModelManager {
 public:
  static std::expected<std::shared_ptr<DiarizationModelManager>, std::string> create(
      const std::filesystem::path& base_dir);

  const std::filesystem::path& base_dir() const { return base_dir_; }
  std::expected<DiarizationModelCatalogEntry, std::string> catalog_entry(const std::string& id) const;
  std::filesystem::path model_dir(const std::string& id) const { return base_dir_ / id; }
  std::filesystem::path sortformer_model_path(const std::string& id) const { return model_dir(id) / "model.onnx"; }
  std::filesystem::path segmentation_path(const std::string& id) const {
    return model_dir(id) / "segmentation" / "model.onnx";
  }
  std::filesystem::path embedding_path(const std::string& id) const { return model_dir(id) / "embedding.onnx"; }

  std::expected<DiarizationModelStatus, std::string> status_of(const std::string& id) const;
  DiarizationModelStatus compute_status(const DiarizationModelCatalogEntry& entry) const;
  // Fails when a model path is not valid UTF-8.
  std::expected<std::vector<DiarizationModelInfo>, std::string> discover() const;

  // Downloads run on the caller's thread until they end. A cancel belongs to the running download of that
  // model; a new download of a model whose cancelled download still runs waits for it to end first.
  std::expected<void, std::string> download(const std::string& id, const ProgressCallback& progress);
  // Asks the running download of `id` to stop (it leaves the list at once), then removes temporary files.
  void cancel(const std::string& id);
  // Stops a running download of `id` and waits for it, then removes the model's folder.
  std::expected<void, std::string> delete_model(const std::string& id);
  bool is_downloading(const std::string& id) const;

  // Tests: how long `cancel` gives a running download to notice before removing temporary files.
  void set_cancel_grace(std::chrono::milliseconds grace) { cancel_grace_ = grace; }

 private:
  explicit DiarizationModelManager(std::filesystem::path base_dir) : base_dir_(std::move(base_dir)) {}
  struct Task {
    std::string id;
    std::atomic<bool> cancelled{false};
    bool done = false;
  };
  std::expected<void, std::string> run_download(const DiarizationModelCatalogEntry& entry, Task& task,
                                                const ProgressCallback& progress);
  std::expected<void, std::string> download_sortformer(const DiarizationModelCatalogEntry& entry, Task& task,
                                                       const ProgressCallback& progress);
  std::expected<void, std::string> download_pyannote(const DiarizationModelCatalogEntry& entry, Task& task,
                                                     const ProgressCallback& progress);
  std::expected<void, std::string> download_file(const std::string& url, const std::filesystem::path& destination,
                                                 Task& task, const std::string& stage,
                                                 const ProgressCallback& progress);
  // Waits until no task of `id` runs any more.
  void wait_for_tasks(const std::string& id);
  void remove_temporary_files(const std::string& id);

  std::filesystem::path base_dir_;
  mutable std::shared_mutex active_lock_;
  std::set<std::string> active_downloads_;  // what the list shows as downloading
  std::mutex tasks_lock_;
  std::condition_variable tasks_changed_;
  std::multimap<std::string, std::shared_ptr<Task>> tasks_;  // running tasks, cancelled ones included
  std::chrono::milliseconds cancel_grace_{150};
};

// Chooses the model file of an unpacked archive: "model.onnx" first, then the largest file that is not a
// quantised variant, then the largest of all.
std::expected<std::filesystem::path, std::string> find_first_onnx(const std::filesystem::path& folder);

// Unpacks a bzip2 tar archive into `folder`: regular files and folders only; absolute paths, ".." and links
// are refused entries and skipped.
std::expected<void, std::string> unpack_tar_bz2(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder);

}  // namespace diarization_engine
