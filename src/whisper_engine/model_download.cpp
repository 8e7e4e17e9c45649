/*
 * Downloads, cancels and deletes model files, recording each model's status in available_models_
 * along the way. download_model claims the name in active_downloads_, then fetch streams the body
 * into a partial file, verifies it and renames it to the model's file name. The cancel flag and
 * the finished signal are shared with cancel_download: the flag asks the transfer to stop, the
 * signal tells waiters that it has ended and the name is free. delete_model goes by the recorded
 * status and refuses a model that is neither available nor corrupted.
 */
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/download_failure.h"
#include "core/http_client.h"
#include "core/log.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::whisper_engine::whisper_engine";
constexpr double kBytesPerMiB = 1048576.0;
// Longest gap between progress reports while chunks keep arriving, even if the percentage stands
// still.
constexpr auto kHeartbeat = std::chrono::seconds(2);
constexpr const char* kPartSuffix = ".part";
// A cancelled transfer stops at its next chunk, or within about a second while stalled (the client checks the
// flag); this only bounds a transfer that hangs inside the client.
constexpr auto kWindDown = std::chrono::seconds(30);

// Lets a unique_ptr own the C stream, so every early return in fetch closes it.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The suffix is appended to the full name, which keeps the partial file in the model's own
// directory and makes the final rename a move within it.
fs::path part_path(const fs::path& destination) { return destination.string() + kPartSuffix; }

}  // namespace

std::string WhisperEngine::download_url(const std::string& name) const {
  // Trailing slashes are dropped so the join yields exactly one: a base ending in "//" and the
  // name "tiny" still give "/resolve/main/ggml-tiny.bin" after the host part.
  std::string base = download_base_.get();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return fmt::format("{}/resolve/main/ggml-{}.bin", base, name);
}

// A name without an entry is ignored. The stored path changes only when one is passed, so progress
// updates leave it alone.
void WhisperEngine::set_model_status(const std::string& name, const ModelStatus& status, std::optional<fs::path> path) {
  available_models_.update([&](auto& map) {
    auto it = map.find(name);
    if (it == map.end()) return;
    it->second.status = status;
    if (path) it->second.path = *path;
  });
}

std::expected<void, std::string> WhisperEngine::download_model(const std::string& name, ProgressCallback progress) {
  core::log::info(kTarget, "Starting download for model: {}", name);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<Finished>();
  // A cancelled download keeps its name until it has ended and removed its partial file: a new one waits for
  // that instead of starting beside it.
  for (;;) {
    std::shared_ptr<Finished> ending;
    // Lookup and claim happen in one update, leaving no gap in which two callers could both find
    // the name free.
    bool started = active_downloads_.update([&](auto& active) {
      auto it = active.find(name);
      if (it == active.end()) {
        active.emplace(name, ActiveDownload{cancelled, finished});
        return true;
      }
      // Only a cancelled download is worth waiting for. One still running leaves `ending` null,
      // and the call is refused at once.
      if (it->second.cancelled->load()) ending = it->second.finished;
      return false;
    });
    if (started) break;
    // A successful wait loops back instead of proceeding, because another caller may have claimed
    // the name in the meantime.
    if (!ending || !ending->wait_for(kWindDown)) {
      core::log::warn(kTarget, "Download already in progress for model: {}", name);
      return std::unexpected(fmt::format("Download already in progress for model: {}", name));
    }
  }
  // Only this download's own entry is removed: a refused second attempt must not free the name.
  struct Release {
    WhisperEngine& engine;
    const std::string& name;
    std::shared_ptr<std::atomic<bool>> flag;
    std::shared_ptr<Finished> finished;
    ~Release() {
      engine.active_downloads_.update([&](auto& active) {
        auto it = active.find(name);
        // The flag's address identifies the entry, since each call creates its own.
        if (it != active.end() && it->second.cancelled == flag) active.erase(it);
      });
      // Signalled after the entry is gone, so a waiter that wakes up can claim the name on its
      // next try.
      finished->finish();
    }
  } release{*this, name, cancelled, finished};

  // Checked after the claim, so this return also goes through Release. The later dereferences of
  // find_catalogue_row(name), here and in fetch, rely on this check.
  if (!find_catalogue_row(name)) return std::unexpected(fmt::format("Unsupported model: {}", name));
  std::string url = download_url(name);
  core::log::info(kTarget, "Model URL for {}: {}", name, url);
  fs::path destination = models_dir_ / catalogue_file_name(name);
  core::log::info(kTarget, "Downloading to file path: {}", destination.string());
  std::error_code ec;
  if (!fs::exists(models_dir_, ec)) {
    fs::create_directories(models_dir_, ec);
    if (ec) return std::unexpected(fmt::format("Failed to create models directory: {}", ec.message()));
  }
  set_model_status(name, Downloading{0});
  auto result = fetch(name, url, destination, cancelled, progress);
  std::error_code rm_ec;
  // Runs after every outcome. After a success the rename has already moved the partial file, so
  // there is nothing to remove.
  if (fs::remove(part_path(destination), rm_ec) && cancelled->load())
    core::log::info(kTarget, "Cleaned up cancelled download file: {}", part_path(destination).string());
  // The last word on the status is this download's, given before the name is free for the next one.
  if (cancelled->load()) set_model_status(name, classify_catalogue_file(*find_catalogue_row(name), destination, {}));
  return result;
}

// Runs one transfer through two callbacks that share the locals below: on_head judges the status
// and opens the file, the chunk callback writes to it. Neither can return an error text, so they
// leave it in `failure`, which is examined once the transfer has ended.
std::expected<void, std::string> WhisperEngine::fetch(const std::string& name, const std::string& url,
                                                      const fs::path& destination,
                                                      const std::shared_ptr<std::atomic<bool>>& cancelled,
                                                      const ProgressCallback& progress) {
  fs::path part = part_path(destination);
  std::unique_ptr<std::FILE, FileClose> file;
  std::optional<std::string> failure;
  bool head_seen = false;
  bool ok_status = false;
  long head_status = 0;
  std::uint64_t total = 0, downloaded = 0;
  unsigned last_reported = 0;
  auto last_report = std::chrono::steady_clock::now();

  // Brings log, model status and caller up to date together, then restarts both the percentage and
  // the heartbeat measure.
  auto report = [&](unsigned p) {
    core::log::info(kTarget, "Download progress: {}% ({:.1f} MB / {:.1f} MB)", p, downloaded / kBytesPerMiB,
                    total / kBytesPerMiB);
    set_model_status(name, Downloading{static_cast<std::uint8_t>(std::min(p, 255u))});
    if (progress) progress(static_cast<std::uint8_t>(std::min(p, 255u)));
    last_reported = p;
    last_report = std::chrono::steady_clock::now();
  };

  core::log::info(kTarget, "Creating HTTP client and starting request...");
  core::http::Request request;
  request.url = url;
  request.follow_redirects = true;
  // A stalled transfer is still stopped by a cancel: curl checks this flag while waiting for data.
  request.cancel = cancelled.get();
  request.on_head = [&](long status, const std::vector<core::http::Header>& headers) {
    head_seen = true;
    head_status = status;
    core::log::info(kTarget, "Received response with status: {}", core::http::status_text(status));
    ok_status = status >= 200 && status <= 299;
    // No file is opened for an error status, so an error page never reaches the disk.
    if (!ok_status) return;
    for (const auto& h : headers)
      if (h.name == "content-length") total = std::strtoull(h.value.c_str(), nullptr, 10);
    core::log::info(kTarget, "Response successful, content length: {} bytes ({:.1f} MB)", total, total / kBytesPerMiB);
    if (total == 0)
      core::log::warn(kTarget, "Content length is 0 or unknown - download may not show accurate progress");
    // "wb" empties any partial file left from an earlier run; a download starts again from the
    // first byte.
    file.reset(std::fopen(part.c_str(), "wb"));
    if (!file) {
      failure = fmt::format("Failed to create file: {}", std::strerror(errno));
      return;
    }
    core::log::info(kTarget, "File created successfully at: {}", part.string());
    core::log::info(kTarget, "Starting streaming download...");
    core::log::info(kTarget, "Expected size: {:.1f} MB", total / kBytesPerMiB);
    last_report = std::chrono::steady_clock::now();
    if (progress) progress(0);
  };
  core::log::info(kTarget, "Sending GET request to: {}", url);
  auto response = core::http::send_streaming(request, [&](std::string_view chunk) {
    if (!ok_status) return true;  // an error page: read and dropped
    // A failed open in on_head takes effect here, before fwrite could be handed a null file.
    if (failure) return false;
    if (cancelled->load()) return false;
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      failure = fmt::format("Failed to write chunk to file: {}", std::strerror(errno));
      return false;
    }
    downloaded += chunk.size();
    // 51 of 200 MiB is 25.5, reported as 25. With an unknown total the value stays 0 and only the
    // heartbeat triggers reports. The cap keeps a body far longer than announced within the range
    // of the 8-bit status.
    unsigned p = total == 0 ? 0 : static_cast<unsigned>(std::min(downloaded * 100.0 / total, 255.0));
    // The cast drops fractions: 1.9 seconds counts as 1, so the heartbeat waits for two full
    // seconds.
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - last_report);
    if (p >= last_reported + 1 || p == 100 || elapsed >= kHeartbeat) report(p);
    return true;
  });

  // Tested first because a cancel also breaks off the transfer and would otherwise be reported as
  // a read error. A cancel that arrives just after the last byte still discards the download.
  if (cancelled->load()) {
    core::log::info(kTarget, "Download cancelled for {}", name);
    return std::unexpected("Download cancelled by user");
  }
  // The reason noted in a callback is more precise than the client's error for the broken
  // transfer, so it goes first.
  if (failure) return std::unexpected(*failure);
  if (!response && !head_seen)
    return std::unexpected(
        fmt::format("Failed to start download: {}", core::http::without_answer_message(url, response.error())));
  if (!response && ok_status) return std::unexpected(fmt::format("Failed to read chunk: {}", response.error().message));
  // response is only dereferenced when no head was seen, and a missing response without a head has
  // returned above. A 404 whose page breaks off is still reported as a 404.
  long status = head_seen ? head_status : response->status;
  if (status < 200 || status > 299)
    return std::unexpected(fmt::format("Download failed with status: {}", core::http::status_text(status)));
  if (!file) {  // a success without a single body byte
    // Opens the empty file after all, so the size check and the verification below decide on it
    // like on any other body.
    request.on_head(status, response->headers);
    if (failure) return std::unexpected(*failure);
  }

  core::log::info(kTarget, "Streaming download completed: {} bytes", downloaded);
  // Writes are buffered, so a full disk may show up only now. The closing deleter discards the
  // result of fclose, which makes this the place to catch it.
  if (std::fflush(file.get()) != 0)
    return std::unexpected(fmt::format("Failed to flush file: {}", std::strerror(errno)));
  // Closed before the file is examined and renamed by path.
  file.reset();
  // Verified before it takes the model's name: a short or foreign body never becomes an installed model.
  if (total > 0 && downloaded < total)
    return std::unexpected(fmt::format("Download incomplete: received {} of {} bytes", downloaded, total));
  ModelStatus verified = classify_catalogue_file(*find_catalogue_row(name), part, std::nullopt);
  if (!std::holds_alternative<Available>(verified)) {
    const auto* corrupted = std::get_if<Corrupted>(&verified);
    return std::unexpected(
        fmt::format("Downloaded file failed verification: {}",
                    corrupted && !corrupted->reason.empty() ? corrupted->reason : status_debug(verified)));
  }
  set_model_status(name, Downloading{100});
  if (progress) progress(100);
  std::error_code ec;
  // Replaces an existing file of that name, so a model installed earlier stays in place until the
  // new one has been verified.
  fs::rename(part, destination, ec);
  if (ec) return std::unexpected(fmt::format("Failed to write chunk to file: {}", ec.message()));
  core::log::info(kTarget, "Download completed for model: {}", name);
  // Set after the rename, so the recorded path already holds the finished file.
  set_model_status(name, Available{}, destination);
  return {};
}

// Raises the flag, resets the status from what is on disk, then blocks until the download has
// ended or the wind-down time has passed. An installed file that was being downloaded again
// therefore shows its own state at once.
void WhisperEngine::cancel_download(const std::string& name) {
  core::log::info(kTarget, "Cancelling download for model: {}", name);
  // The entry is copied out, so its shared flag and signal stay valid after the download has
  // removed it from the map.
  auto running = active_downloads_.read([&](const auto& active) -> std::optional<ActiveDownload> {
    auto it = active.find(name);
    if (it == active.end()) return std::nullopt;
    return it->second;
  });
  // Nothing running: an installed model of that name is left alone.
  if (!running) return;
  running->cancelled->store(true);
  fs::path destination = models_dir_ / catalogue_file_name(name);
  const CatalogueRow* row = find_catalogue_row(name);
  set_model_status(name, row ? classify_catalogue_file(*row, destination, std::nullopt) : ModelStatus{Missing{}});
  // The download removes its own partial file as it ends; removing it from here could hit the file of a
  // download started since.
  if (!running->finished->wait_for(kWindDown))
    core::log::warn(kTarget, "Cancelled download of {} has not ended yet", name);
}

std::expected<std::string, std::string> WhisperEngine::delete_model(const std::string& name) {
  core::log::info(kTarget, "Attempting to delete model: {}", name);
  // Works on a copy, so the map is not held during the file operations.
  auto entry = available_models_.read([&](const auto& map) -> std::optional<ModelInfo> {
    auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!entry) return std::unexpected(fmt::format("Model '{}' not found", name));
  core::log::info(kTarget, "Model '{}' has status: {}", name, status_debug(entry->status));
  bool available = std::holds_alternative<Available>(entry->status);
  if (available) {
    core::log::info(kTarget, "Deleting available model '{}' (for cleanup)", name);
  } else if (auto* c = std::get_if<Corrupted>(&entry->status)) {
    core::log::info(kTarget, "Deleting corrupted model '{}' (file size: {} bytes, expected min: {} bytes)", name,
                    c->file_size, c->expected_min_size);
  } else {
    // Reached for a missing model or one being downloaded.
    return std::unexpected(fmt::format("Can only delete corrupted or available models. Model '{}' has status: {}", name,
                                       status_debug(entry->status)));
  }
  std::error_code ec;
  if (!fs::exists(entry->path, ec)) {
    // A file that is already gone counts as deleted: the status below is still corrected.
    core::log::warn(kTarget, "File '{}' does not exist, nothing to delete", entry->path.string());
  } else if (!fs::remove(entry->path, ec)) {
    return std::unexpected(fmt::format("Failed to delete file '{}': {}", entry->path.string(), ec.message()));
  } else if (available) {
    core::log::info(kTarget, "Successfully deleted available model file: {}", entry->path.string());
  } else {
    core::log::info(kTarget, "Successfully deleted corrupted file: {}", entry->path.string());
  }
  // Only the status changes. The entry stays in the map, where a later download can update it.
  set_model_status(name, Missing{});
  return available ? fmt::format("Successfully deleted model '{}'", name)
                   : fmt::format("Successfully deleted corrupted model '{}'", name);
}

}  // namespace whisper_engine
