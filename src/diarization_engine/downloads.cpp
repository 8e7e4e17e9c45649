// Downloads of the model manager: every file from its first byte, checked by size, installed in place.
#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/download_failure.h"
#include "core/http_client.h"
#include "core/http_status.h"
#include "core/log.h"
#include "diarization_engine/model_manager.h"

namespace diarization_engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "app_lib::diarization_engine::model_manager";
constexpr std::size_t kWriteBuffer = 8'388'608;
constexpr std::uint64_t kReportBytes = 1'048'576;
constexpr auto kReportInterval = std::chrono::milliseconds(250);

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}
void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}
double seconds_since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// A tar entry name is written only when it stays inside the extract folder.
bool safe_entry_path(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> unpack_tar_bz2(const fs::path& archive_path, const fs::path& folder) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_bzip2(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 8192) != ARCHIVE_OK)
    return std::unexpected(
        fmt::format("Failed to open archive {}: {}", archive_path.string(),
                    archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable"));
  auto failed = [&](const std::string& why) {
    return std::unexpected(fmt::format("Failed to unpack segmentation archive into {}: {}", folder.string(), why));
  };
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) return failed(archive_error_string(reader.get()));
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const auto type = archive_entry_filetype(entry);
    if (!safe_entry_path(name) || (type != AE_IFREG && type != AE_IFDIR)) {
      core::log::warn(
          kTarget, "Skipping archive entry {}: only regular files and folders inside the archive are unpacked", name);
      continue;
    }
    const fs::path target = folder / name;
    std::error_code ec;
    if (type == AE_IFDIR) {
      fs::create_directories(target, ec);
      if (ec) return failed(ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return failed(ec.message());
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(target.c_str(), "wb"), &std::fclose);
    if (!out) return failed(std::error_code(errno, std::generic_category()).message());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read = ARCHIVE_OK;
    while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (std::fseek(out.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
          std::fwrite(block, 1, size, out.get()) != size)
        return failed(std::error_code(errno, std::generic_category()).message());
    }
    if (read != ARCHIVE_EOF) return failed(archive_error_string(reader.get()));
  }
  return {};
}

void DiarizationModelManager::wait_for_tasks(const std::string& id) {
  std::unique_lock lock(tasks_lock_);
  tasks_changed_.wait(lock, [&] { return !tasks_.contains(id); });
}

std::expected<void, std::string> DiarizationModelManager::download(const std::string& id,
                                                                   const ProgressCallback& progress) {
  auto entry = catalog_entry(id);
  if (!entry) return std::unexpected(entry.error());
  {
    std::unique_lock lock(active_lock_);
    if (active_downloads_.contains(id))
      return std::unexpected(fmt::format("Download already in progress for diarization model: {}", id));
    active_downloads_.insert(id);
  }
  // A cancelled download of this model may still be writing its files: start only once it has ended.
  wait_for_tasks(id);
  auto task = std::make_shared<Task>();
  task->id = id;
  {
    std::lock_guard lock(tasks_lock_);
    tasks_.emplace(id, task);
  }
  auto outcome = run_download(*entry, *task, progress);
  {
    std::lock_guard lock(tasks_lock_);
    for (auto it = tasks_.lower_bound(id); it != tasks_.upper_bound(id); ++it) {
      if (it->second == task) {
        tasks_.erase(it);
        break;
      }
    }
  }
  tasks_changed_.notify_all();
  // A cancel already took the model off the list, and a newer download may have put it back.
  if (!task->cancelled) {
    std::unique_lock lock(active_lock_);
    active_downloads_.erase(id);
  }
  return outcome;
}

void DiarizationModelManager::cancel(const std::string& id) {
  core::log::info(kTarget, "Cancelling diarization download for model: {}", id);
  bool running = false;
  {
    std::lock_guard lock(tasks_lock_);
    for (auto it = tasks_.lower_bound(id); it != tasks_.upper_bound(id); ++it) {
      it->second->cancelled = true;
      running = true;
    }
  }
  {
    std::unique_lock lock(active_lock_);
    active_downloads_.erase(id);
  }
  if (running) std::this_thread::sleep_for(cancel_grace_);
  remove_temporary_files(id);
}

void DiarizationModelManager::remove_temporary_files(const std::string& id) {
  const auto folder = model_dir(id);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  remove_file(folder / "segmentation.tar.bz2");
  remove_tree(folder / "segmentation_extract_tmp");
  remove_file(folder / "model.onnx.part");
}

std::expected<void, std::string> DiarizationModelManager::delete_model(const std::string& id) {
  auto entry = catalog_entry(id);
  if (!entry) return std::unexpected(entry.error());
  if (is_downloading(id) || [&] {
        std::lock_guard lock(tasks_lock_);
        return tasks_.contains(id);
      }()) {
    cancel(id);
    wait_for_tasks(id);
  }
  const auto folder = model_dir(id);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(fmt::format("Failed to delete model directory {}: {}", folder.string(), ec.message()));
  core::log::info(kTarget, "Deleted diarization model directory: {}", folder.string());
  return {};
}

std::expected<void, std::string> DiarizationModelManager::run_download(const DiarizationModelCatalogEntry& entry,
                                                                       Task& task, const ProgressCallback& progress) {
  const auto folder = model_dir(entry.id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create model directory {}: {}", folder.string(), ec.message()));
  return entry.is_sortformer() ? download_sortformer(entry, task, progress) : download_pyannote(entry, task, progress);
}

std::expected<void, std::string> DiarizationModelManager::download_sortformer(const DiarizationModelCatalogEntry& entry,
                                                                              Task& task,
                                                                              const ProgressCallback& progress) {
  const auto part = model_dir(entry.id) / "model.onnx.part";
  const auto final_path = sortformer_model_path(entry.id);
  std::string last_error = fmt::format("No download URL for diarization model '{}'", entry.id);
  for (const auto& url : std::get<SortformerKind>(entry.kind).urls) {
    auto fetched = download_file(url, part, task, "model", progress);
    if (fetched) {
      std::error_code ec;
      const auto length = fs::file_size(part, ec);
      if (ec) {
        fetched = std::unexpected(
            fmt::format("Diarization model failed validation: failed to stat {}: {}", part.string(), ec.message()));
      } else if (length < kSortformerMinBytes) {
        fetched = std::unexpected(
            fmt::format("Diarization model failed validation: {} is too small ({} bytes, expected at least {} bytes)",
                        part.string(), length, kSortformerMinBytes));
      }
    }
    if (fetched) {
      std::error_code ec;
      fs::rename(part, final_path, ec);
      if (ec)
        return std::unexpected(
            fmt::format("Failed to move downloaded model to {}: {}", final_path.string(), ec.message()));
      core::log::info(kTarget, "Diarization model '{}' downloaded and validated successfully", entry.id);
      return {};
    }
    if (task.cancelled) return std::unexpected(fetched.error());
    core::log::warn(kTarget, "Diarization model download from {} failed: {}", url, fetched.error());
    remove_file(part);
    last_error = fetched.error();
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> DiarizationModelManager::download_pyannote(const DiarizationModelCatalogEntry& entry,
                                                                            Task& task,
                                                                            const ProgressCallback& progress) {
  const auto& kind = std::get<PyannoteKind>(entry.kind);
  const auto folder = model_dir(entry.id);
  const auto archive = folder / "segmentation.tar.bz2";
  if (auto fetched = download_file(kind.segmentation_url, archive, task, "segmentation", progress); !fetched)
    return fetched;
  const auto segmentation = folder / "segmentation";
  remove_tree(segmentation);
  std::error_code ec;
  fs::create_directories(segmentation, ec);
  if (ec)
    return std::unexpected(
        fmt::format("Failed to create segmentation directory {}: {}", segmentation.string(), ec.message()));
  const auto extract = folder / "segmentation_extract_tmp";
  remove_tree(extract);
  fs::create_directories(extract, ec);
  if (ec)
    return std::unexpected(fmt::format("Failed to create extract temp dir {}: {}", extract.string(), ec.message()));
  if (auto unpacked = unpack_tar_bz2(archive, extract); !unpacked) return unpacked;
  auto chosen = find_first_onnx(extract);
  if (!chosen) return std::unexpected(chosen.error());
  const auto model = segmentation_path(entry.id);
  fs::create_directories(model.parent_path(), ec);
  remove_file(model);
  fs::rename(*chosen, model, ec);
  if (ec) {
    std::error_code copy_ec;
    fs::copy_file(*chosen, model, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec)
      return std::unexpected(
          fmt::format("Failed to move extracted segmentation model to {}: {}", model.string(), copy_ec.message()));
    remove_file(*chosen);
  }
  remove_tree(extract);
  remove_file(archive);
  const auto embedding = embedding_path(entry.id);
  if (auto fetched = download_file(kind.embedding_url, embedding, task, "embedding", progress); !fetched)
    return fetched;
  for (const auto& [path, minimum, what] : {std::tuple{model, kSegmentationMinBytes, "Segmentation"},
                                            std::tuple{embedding, kEmbeddingMinBytes, "Embedding"}}) {
    const auto length = fs::file_size(path, ec);
    if (ec)
      return std::unexpected(
          fmt::format("{} model failed validation: failed to stat {}: {}", what, path.string(), ec.message()));
    if (length < minimum)
      return std::unexpected(
          fmt::format("{} model failed validation: {} is too small ({} bytes, expected at least {} bytes)", what,
                      path.string(), length, minimum));
  }
  core::log::info(kTarget, "Diarization model '{}' downloaded and validated successfully", entry.id);
  return {};
}

std::expected<void, std::string> DiarizationModelManager::download_file(const std::string& url,
                                                                        const fs::path& destination, Task& task,
                                                                        const std::string& stage,
                                                                        const ProgressCallback& progress) {
  core::log::info(kTarget, "Downloading diarization model '{}' stage '{}' from {} -> {}", task.id, stage, url,
                  destination.string());
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  remove_file(destination);

  struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::vector<char> buffer(kWriteBuffer);  // outlives the file, which flushes into it when closed
  std::unique_ptr<std::FILE, FileClose> file;
  std::optional<std::string> failure;
  std::uint64_t total = 0, downloaded = 0, since_report = 0;
  const auto start = Clock::now();
  auto last_report = start;
  bool headed = false;

  core::http::Request request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(30);
  request.timeout = std::chrono::seconds(3600);
  request.cancel = &task.cancelled;
  request.on_head = [&](long status, const std::vector<core::http::Header>& headers) {
    headed = true;
    if (status < 200 || status > 299) {
      failure = fmt::format("{} when downloading {} stage from {}", core::http::refused_by(status).text, stage, url);
      return;
    }
    for (const auto& header : headers) {
      if (header.name == "content-length") total = std::strtoull(header.value.c_str(), nullptr, 10);
    }
    file.reset(std::fopen(destination.c_str(), "wb"));
    if (!file) {
      failure = fmt::format("Failed to create file {} for stage {}: {}", destination.string(), stage,
                            std::error_code(errno, std::generic_category()).message());
      return;
    }
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    if (progress) progress(DownloadProgress::make(task.id, stage, 0, total, 0.0));
  };
  auto on_data = [&](std::string_view chunk) {
    if (failure || !file) return false;
    if (task.cancelled) return false;
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      failure =
          fmt::format("Failed to write {} chunk: {}", stage, std::error_code(errno, std::generic_category()).message());
      return false;
    }
    downloaded += chunk.size();
    since_report += chunk.size();
    const auto now = Clock::now();
    if (now - last_report >= kReportInterval || since_report >= kReportBytes) {
      const double interval = std::chrono::duration<double>(now - last_report).count();
      const double elapsed = seconds_since(start);
      const double speed = interval >= 0.05 ? static_cast<double>(since_report) / 1'048'576.0 / interval
                           : elapsed > 0.0  ? static_cast<double>(downloaded) / 1'048'576.0 / elapsed
                                            : 0.0;
      last_report = now;
      since_report = 0;
      if (progress) progress(DownloadProgress::make(task.id, stage, downloaded, total, speed));
    }
    return true;
  };
  auto sent = core::http::send_streaming(request, on_data);

  auto abandon = [&](std::string why) -> std::expected<void, std::string> {
    file.reset();
    remove_file(destination);
    return std::unexpected(std::move(why));
  };
  if (task.cancelled) return abandon("Download cancelled by user");
  if (failure) {
    if (file) file.reset();
    return std::unexpected(*failure);
  }
  if (!sent) {
    if (!headed) return std::unexpected(core::http::without_answer_message(url, sent.error()));
    file.reset();
    if (total > 0 && downloaded != total)
      return std::unexpected(
          fmt::format("Stream error during {} download: received {} of {} bytes", stage, downloaded, total));
    return std::unexpected(fmt::format("Stream error during {} download: {}", stage, sent.error().message));
  }
  // An answer without a body never reaches the head callback: its status decides here.
  if (sent->status < 200 || sent->status > 299)
    return std::unexpected(
        fmt::format("{} when downloading {} stage from {}", core::http::refused_by(sent->status).text, stage, url));
  if (!file) {
    file.reset(std::fopen(destination.c_str(), "wb"));
    if (!file)
      return std::unexpected(fmt::format("Failed to create file {} for stage {}: {}", destination.string(), stage,
                                         std::error_code(errno, std::generic_category()).message()));
  }
  if (std::fflush(file.get()) != 0)
    return std::unexpected(
        fmt::format("Failed to flush {} writer: {}", stage, std::error_code(errno, std::generic_category()).message()));
  file.reset();
  // Only a body of the announced length counts as the file.
  if (total > 0 && downloaded != total)
    return std::unexpected(
        fmt::format("Stream error during {} download: received {} of {} bytes", stage, downloaded, total));
  const double elapsed = seconds_since(start);
  if (progress)
    progress(DownloadProgress::make(task.id, stage, downloaded, total > 0 ? total : downloaded,
                                    elapsed > 0.0 ? static_cast<double>(downloaded) / 1'048'576.0 / elapsed : 0.0));
  return {};
}

}  // namespace diarization_engine
