/*
 * Downloads, cancels and deletes the files of speech models.
 * ParakeetEngine::download_model_detailed claims the model's name, builds a list of files with
 * download_plan, and tries each file's locations in turn until one delivers it. A transfer runs
 * through fetch, whose libcurl callbacks hand the status and then the body to closures that open
 * and write the file, count bytes and report progress. Status, running downloads and the cancel
 * request live in the engine's shared state, each behind its own lock. A cancel only leaves the
 * model's name there, and the running download finds it at its next chunk and does the clearing up
 * itself.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "core/download_failure.h"
#include "core/log.h"
#include "parakeet_engine/engine_state.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::parakeet_engine::parakeet_engine";
constexpr double kBytesPerMiB = 1048576.0;
constexpr std::size_t kWriteBuffer = 8 * 1024 * 1024;
// Half a second. A chunk arriving sooner is still reported when the percentage rises or the file
// reaches its announced length.
constexpr auto kReportInterval = std::chrono::nanoseconds(500'000'000);

using Clock = std::chrono::steady_clock;

// Gives the folder part of a URL; the download loop appends a slash and the file name. A
// repository "x" at revision "main" becomes host/x/resolve/main.
std::string hub(const DownloadSettings& s, std::string_view repository, std::string_view revision) {
  return fmt::format("{}/{}/resolve/{}", s.hub_host, repository, revision);
}

// A file that is missing or cannot be read counts as empty, so callers start it from byte 0
// instead of handling an error.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// The cap is applied before the cast, which keeps the value inside eight bits even when more bytes
// arrive than were planned: 120 of 100 with cap 100 gives 100. Fractions are cut off, so 995 of
// 1000 gives 99. A total of zero gives 0 rather than a division by zero.
std::uint8_t percent_capped(std::uint64_t done, std::uint64_t total, double cap) {
  if (total == 0) return 0;
  double value = std::min(static_cast<double>(done) / static_cast<double>(total) * 100.0, cap);
  return static_cast<std::uint8_t>(value);
}

// ---- one GET over libcurl, with the status known before the body is taken --------------------------------

struct Fetch {
  std::string url;
  // First byte wanted, which is the size already on disk. Empty asks for the whole file.
  std::optional<std::uint64_t> range_from;
  // Must be set before fetch is called, and must outlive the call: the time-outs are read through
  // it without a null check.
  const DownloadSettings* settings = nullptr;
  // Called once, before the first body byte (or at the end when there is none). False: the body is not wanted.
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_response;
  // False stops the transfer.
  std::function<bool(std::string_view)> on_chunk;
};

// "done" says only that libcurl finished without error; an HTTP error status with no body also
// ends this way. "stopped" means one of the two callbacks refused data, "connect_failed" that no
// status arrived, and "stream_error" that the transfer broke after a response.
enum class FetchEnd { done, connect_failed, stalled, stream_error, stopped };
struct FetchResult {
  FetchEnd end = FetchEnd::done;
  // Stays 0 when no response came.
  long status = 0;
  std::string error;
  bool unreachable = false;  // the name did not resolve or nothing took the connection
};

// What the libcurl callbacks of one transfer share. It sits on the stack of fetch, which works
// because curl_easy_perform blocks until the last callback has returned.
struct FetchState {
  Fetch* fetch;
  CURL* easy;
  bool responded = false;
  bool wanted = false;
  bool stopped = false;
  bool stalled = false;
  bool body_started = false;
  Clock::time_point last_data = Clock::now();
};

// Passes status and length to on_response at most once. Both on_body and the end of fetch call
// this, so the flag is what stops a second call from opening the output file again.
void respond(FetchState& st) {
  if (st.responded) return;
  st.responded = true;
  long status = 0;
  curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
  // libcurl reports an unknown length as -1. It becomes an empty optional, so that an announced
  // length of 0 stays distinct from no announcement.
  curl_off_t length = -1;
  curl_easy_getinfo(st.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  st.wanted = st.fetch->on_response(status, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

// Returning fewer bytes than were offered makes libcurl abort with a write error. The stopped flag
// is set first so that fetch can tell this wanted end from a real failure.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& st = *static_cast<FetchState*>(user);
  std::size_t n = size * count;
  st.body_started = true;
  st.last_data = Clock::now();
  respond(st);
  if (!st.wanted) {
    st.stopped = true;
    return 0;
  }
  if (!st.fetch->on_chunk(std::string_view(data, n))) {
    st.stopped = true;
    return 0;
  }
  return n;
}

// libcurl calls this during the transfer even while no data arrives, which is how a silent
// connection gets noticed. A non-zero return aborts the transfer, and the stalled flag tells fetch
// why.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& st = *static_cast<FetchState*>(user);
  // The stall limit runs from the response (or the last chunk) on; connecting has its own time-out.
  long status = 0;
  curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0 && !st.body_started) {
    st.last_data = Clock::now();
    return 0;
  }
  if (Clock::now() - st.last_data > st.fetch->settings->stall_timeout) {
    st.stalled = true;
    return 1;
  }
  return 0;
}

// Runs one GET and blocks until it ends. HTTP error statuses are not failures here: they go to
// on_response, which decides what to do with them.
FetchResult fetch(Fetch& f) {
  static std::once_flag once;
  // Global set-up must run once and not in two threads together, and two different models may be
  // downloading at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FetchResult result;
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) {
    result.end = FetchEnd::connect_failed;
    result.error = "cannot create an HTTP handle";
    return result;
  }
  CURL* h = easy.get();
  FetchState st{&f, h};
  char error_buffer[CURL_ERROR_SIZE] = {};
  // An open-ended range: 1000 bytes on disk give "1000-", meaning from the byte at offset 1000 to
  // the end.
  std::string range = f.range_from ? fmt::format("{}-", *f.range_from) : std::string();
  curl_easy_setopt(h, CURLOPT_URL, f.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which is not workable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Both the first address and the target of a redirect are held to HTTP and HTTPS, so a redirect
  // cannot lead to another scheme such as a local file.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // The bare counts go to options measured in milliseconds, so both settings must keep that unit.
  // The second one limits the whole request, body included, unlike the stall limit, which starts
  // again with each chunk.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(f.settings->connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(f.settings->request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  // Progress calls are off by default; without this line on_progress would not run and stalls
  // would go unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);
  if (f.range_from) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  std::string message = curl_easy_strerror(code);
  if (error_buffer[0]) message += std::string(": ") + error_buffer;
  // The flags are tested before the general cases because a stall and a refusal both reach this
  // point as libcurl errors and would otherwise be taken for broken streams.
  if (code == CURLE_OK) {
    // A response without a body never enters on_body, so the caller hears of its status here. An
    // empty 416 reply is one such case.
    respond(st);
    result.end = FetchEnd::done;
  } else if (st.stalled) {
    result.end = FetchEnd::stalled;
  } else if (st.stopped) {
    result.end = FetchEnd::stopped;
  } else if (!st.responded && result.status == 0) {
    result.end = FetchEnd::connect_failed;
    result.error = message;
    // Narrower than connect_failed: a time-out while waiting for the first response gives no
    // status either, but leaves this false because the host may well be there.
    result.unreachable =
        code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY;
  } else {
    // The connection can break after the headers and before any body. The caller still learns the
    // status then, so a 503 is recorded as a refusal and not just as a broken stream.
    respond(st);
    result.end = FetchEnd::stream_error;
    result.error = message;
  }
  return result;
}

// A file written through an 8 MiB buffer.
struct OutFile {
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;
  // Runs before the members are destroyed, and that order matters: fclose still writes out what
  // lies in buffer, so the buffer has to be alive at that moment.
  ~OutFile() {
    if (file) std::fclose(file);
  }
  bool open(const std::filesystem::path& path, bool append) {
    if (append) {
      // Opened without O_CREAT on purpose of resuming: if the partial file has vanished, this
      // fails instead of creating a new file that would hold only the tail.
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0666);
      if (fd < 0) return false;
      file = ::fdopen(fd, "ab");
      if (!file) {
        ::close(fd);
        return false;
      }
    } else {
      // Cuts an existing file to nothing. The "e" closes the descriptor in child programs, as
      // O_CLOEXEC does in the other branch.
      file = std::fopen(path.c_str(), "wbe");
      if (!file) return false;
    }
    buffer = std::make_unique<char[]>(kWriteBuffer);
    // setvbuf has to come before any other operation on the stream, and the array must stay in
    // place until the file is closed.
    std::setvbuf(file, buffer.get(), _IOFBF, kWriteBuffer);
    return true;
  }
  bool write(std::string_view data) { return std::fwrite(data.data(), 1, data.size(), file) == data.size(); }
  void flush() {
    if (file) std::fflush(file);
  }
  void close() {
    if (file) std::fclose(file);
    // Cleared so that the destructor does not close the same stream a second time.
    file = nullptr;
  }
};

// Removes the files a cancelled download wrote, and its folder when the download made it and nothing else is there.
void discard_cancelled(const std::filesystem::path& folder, const std::set<std::filesystem::path>& written,
                       bool made_folder) {
  std::error_code ec;
  // A file that is already gone is not an error for remove, so a partly cleared folder can be
  // passed in.
  for (const auto& file : written) std::filesystem::remove(file, ec);
  if (made_folder && std::filesystem::is_empty(folder, ec) && !ec) std::filesystem::remove(folder, ec);
  if (ec) {
    core::log::warn(kTarget, "Failed to clean up cancelled download directory: {}", ec.message());
  } else {
    core::log::info(kTarget, "Cleaned up cancelled download directory: {}", folder.string());
  }
}

// Has to be called straight after the failing call, since later library calls may overwrite errno.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

// A variable that is set but empty counts as unset, so the built-in host is used. The hosts are
// joined to paths with a slash, so a value should not end with one.
DownloadSettings default_download_settings() {
  DownloadSettings s;
  const char* primary = std::getenv("PARVOLEN_PARAKEET_PRIMARY_HOST");
  const char* hub_host = std::getenv("PARVOLEN_PARAKEET_HUB_HOST");
  s.primary_host = primary && *primary ? primary : "https://models.parvolen.app";
  s.hub_host = hub_host && *hub_host ? hub_host : "https://huggingface.co/parvolen";
  return s;
}

// Smallest size at which a file on disk counts as complete. Razed models need the full listed
// size; others pass from 99 percent, so a file listed with 140000 bytes is accepted from 138600.
std::uint64_t completeness_threshold(const std::string& model_name, std::uint64_t expected) {
  if (is_razed(model_name)) return expected;
  return static_cast<std::uint64_t>(static_cast<double>(expected) * 0.99);
}

// Lists the files in download order. The expected sizes serve two ends: they weight the overall
// progress, so a large encoder moves it more than a small vocabulary, and they decide through
// completeness_threshold whether a file on disk can be skipped. Locations are tried from first to
// last.
std::vector<PlannedFile> download_plan(const std::string& name, QuantizationType quantization,
                                       const DownloadSettings& s) {
  // The v3 files have two sources, the primary host and then the hub. The other lists name one
  // source, so a failure there ends the download with no fallback.
  std::vector<std::string> v3 = {s.primary_host + "/models/parakeet-tdt-0.6b-v3-onnx",
                                 hub(s, "parakeet-tdt-0.6b-v3-onnx", "main")};
  // These files come from the revisions named in the settings and not from "main", because their
  // sizes are compared exactly after the download. One of them, nemo128.onnx, is taken from the v3
  // repository. The requested quantization plays no part in this branch.
  if (is_razed(name)) {
    std::string razed = hub(s, "razed-azurar-pro-onnx", s.razed_revision);
    std::string v3_pinned = hub(s, "parakeet-tdt-0.6b-v3-onnx", s.v3_revision);
    return {{"encoder-model.int8.onnx", 955592, {razed}},
            {"encoder-model.int8.onnx.data", 745971712, {razed}},
            {"decoder_joint-model.int8.onnx", 8586, {razed}},
            {"decoder_joint-model.int8.onnx.data", 53817344, {razed}},
            {"nemo128.onnx", 139764, {v3_pinned}},
            {"vocab.txt", 93939, {razed}}};
  }
  // Tested before the search for "-v2-", so a canary name containing that text still gets the
  // canary files. These are int8 files whatever quantization was asked for.
  if (is_canary(name)) {
    std::vector<std::string> canary = {hub(s, "canary-1b-v2-onnx", "main")};
    return {{"encoder-model.int8.onnx", 859078138, canary},
            {"decoder-model.int8.onnx", 170040374, canary},
            {"nemo128.onnx", 140000, v3},
            {"vocab.txt", 208022, canary}};
  }
  std::vector<std::string> base = name.find("-v2-") != std::string::npos
                                      ? std::vector<std::string>{hub(s, "parakeet-tdt-0.6b-v2-onnx", "main")}
                                      : v3;
  // The names lack ".int8" here. They must agree with the names that session_file builds when the
  // model is loaded.
  if (quantization == QuantizationType::FP32) {
    return {{"encoder-model.onnx", 2481800000ULL, base},
            {"decoder_joint-model.onnx", 72500000, base},
            {"nemo128.onnx", 140000, base},
            {"vocab.txt", 93900, base}};
  }
  // v2 and v3 use the same file names but different sizes. With the v3 sizes a complete v2
  // vocabulary of about 9380 bytes would stay far below the threshold of 92961 and be taken for
  // unfinished.
  if (name.find("-v2-") != std::string::npos) {
    return {{"encoder-model.int8.onnx", 652000000, base},
            {"decoder_joint-model.int8.onnx", 9000000, base},
            {"nemo128.onnx", 140000, base},
            {"vocab.txt", 9380, base}};
  }
  return {{"encoder-model.int8.onnx", 652000000, base},
          {"decoder_joint-model.int8.onnx", 18200000, base},
          {"nemo128.onnx", 140000, base},
          {"vocab.txt", 93900, base}};
}

// Empties a folder that fails validation. Whole files go along with partial ones, so the next
// download fetches everything again, while subfolders are left in place. A missing folder and a
// valid one are both left untouched and count as success.
std::expected<void, std::string> ParakeetEngine::clean_incomplete_model_directory(const std::filesystem::path& dir) {
  if (!path_exists(dir)) return {};
  auto valid = validate_model_directory(dir);
  if (valid) {
    core::log::info(kTarget, "Model directory is valid, no cleanup needed");
    return {};
  }
  core::log::warn(kTarget, "Model directory exists but is invalid: {}. Cleaning up...", valid.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read model directory: {}", ec.message()));
  std::size_t removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("Failed to read directory entry: {}", ec.message()));
    // A separate error code, so that an entry whose type cannot be read is skipped without ending
    // the walk.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
    // A file that cannot be removed is only logged. The function still succeeds, and the download
    // then judges the leftover by its size.
    if (rm) {
      core::log::warn(kTarget, "Failed to remove file {:?}: {}", it->path().string(), rm.message());
    } else {
      core::log::info(kTarget, "Removed incomplete file: Some({:?})", it->path().filename().string());
      ++removed;
    }
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop; the error is
  // picked up here.
  if (ec) return std::unexpected(fmt::format("Failed to read directory entry: {}", ec.message()));
  core::log::info(kTarget, "Cleaned {} incomplete files from model directory", removed);
  return {};
}

// Blocks until the model is complete, has failed or was cancelled. Each return after the name has
// been claimed must give it back, otherwise the model counts as downloading from then on and later
// attempts are refused. The progress callback may be empty; it runs on this thread, partly from
// inside the libcurl callbacks, so a slow one slows the transfer.
std::expected<void, std::string> ParakeetEngine::download_model_detailed(const std::string& model_name,
                                                                         ProgressCallback progress) {
  core::log::info(kTarget, "Starting download for Parakeet model: {}", model_name);
  {
    // Checked and claimed under one lock: two downloads of one model must never write the same files.
    std::unique_lock lock(s_->active_downloads_lock);
    if (s_->active_downloads.contains(model_name)) {
      core::log::warn(kTarget, "Download already in progress for Parakeet model: {}", model_name);
      return std::unexpected(fmt::format("Download already in progress for model: {}", model_name));
    }
    s_->active_downloads.insert(model_name);
  }
  {
    std::unique_lock lock(s_->cancel_download_flag_lock);
    // A request left over from an earlier run of this model would end the new download at its
    // first chunk.
    s_->cancel_download_flag.reset();
  }
  auto leave = [&] {
    std::unique_lock lock(s_->active_downloads_lock);
    s_->active_downloads.erase(model_name);
  };
  // A name that is not in the list is passed over silently.
  auto set_status = [&](const ModelStatus& status) {
    std::unique_lock lock(s_->available_models_lock);
    if (auto it = s_->available_models.find(model_name); it != s_->available_models.end()) it->second.status = status;
  };
  std::optional<ModelInfo> info = model_info(model_name);
  if (!info) {
    leave();
    return std::unexpected(fmt::format("Model {} not found", model_name));
  }
  set_status(ModelStatus::downloading(0));

  DownloadSettings settings = download_settings();
  auto plan = download_plan(model_name, info->quantization, settings);
  const std::filesystem::path folder = info->path;
  // Has to be read before the folder is created, since afterwards there is no way to tell who made
  // it.
  const bool made_folder = !path_exists(folder);
  // What this download wrote: a cancel removes exactly these (and the folder when this download made it).
  std::set<std::filesystem::path> written;
  if (made_folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      leave();
      return std::unexpected(fmt::format("Failed to create model directory: {}", ec.message()));
    }
  }
  core::log::info(kTarget, "Checking for incomplete model files to clean up...");
  if (auto cleaned = clean_incomplete_model_directory(folder); !cleaned) {
    core::log::warn(kTarget, "Failed to clean incomplete model directory: {}", cleaned.error());
  }

  std::uint64_t total_bytes = 0;
  for (const auto& f : plan) total_bytes += f.expected;
  std::uint64_t initial = 0;
  for (const auto& f : plan) {
    // Capped at the expected size, so an oversized file cannot count for more than its share: 150
    // bytes where 100 are expected add 100.
    if (path_exists(folder / f.name)) initial += std::min(size_or_zero(folder / f.name), f.expected);
  }
  // Starts at what was already on disk, so a resumed download does not begin at 0 percent. Speeds
  // subtract the initial amount again, because those bytes were not transferred now.
  std::uint64_t downloaded_bytes = initial;
  std::uint64_t since_report = 0;
  std::uint8_t last_percent = 0;
  auto start = Clock::now();
  auto last_report = start;
  core::log::info(
      kTarget, "Starting weighted download for {} files, total size: {:.2f} MB (already downloaded: {:.2f} MB)",
      plan.size(), static_cast<double>(total_bytes) / kBytesPerMiB, static_cast<double>(initial) / kBytesPerMiB);

  auto report = [&](double speed, std::uint8_t percent) {
    if (!progress) return;
    progress(DownloadProgress{downloaded_bytes, total_bytes, static_cast<double>(downloaded_bytes) / kBytesPerMiB,
                              total_bytes > 0 ? static_cast<double>(total_bytes) / kBytesPerMiB : 0.0, speed, percent});
  };
  // The request carries a model name, so cancelling another model does not stop this download.
  auto cancelled = [&] {
    std::shared_lock lock(s_->cancel_download_flag_lock);
    return s_->cancel_download_flag && *s_->cancel_download_flag == model_name;
  };

  const std::size_t n = plan.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& f = plan[i];
    const auto path = folder / f.name;
    std::uint64_t existing = size_or_zero(path);
    std::uint64_t threshold = completeness_threshold(model_name, f.expected);
    // Without the check for zero, an expected size of 0 would give a threshold of 0 and even a
    // missing file would be skipped.
    if (f.expected > 0 && existing >= threshold) {
      core::log::info(kTarget, "Skipping complete file: {} ({:.2f} MB, expected: {:.2f} MB)", f.name,
                      static_cast<double>(existing) / kBytesPerMiB, static_cast<double>(f.expected) / kBytesPerMiB);
      continue;
    }
    core::log::info(kTarget, "Downloading file {}/{}: {} (resuming from {} bytes)", i + 1, n, f.name, existing);
    std::string last_error;
    bool any_answered = false;
    bool file_done = false;
    for (std::size_t k = 0; k < f.locations.size() && !file_done; ++k) {
      std::string url = fmt::format("{}/{}", f.locations[k], f.name);
      if (k > 0) {
        core::log::warn(kTarget, "URL failed for {} ({}), trying fallback {}/{}: {}", f.name, last_error, k,
                        f.locations.size() - 1, url);
        report(0.0, percent_capped(downloaded_bytes, total_bytes, 100.0));
      }
      // Read again for each location, because the one before may have added bytes. If the first
      // server stalls after 300 MB, the second is asked to go on from there.
      existing = size_or_zero(path);

      // Belongs to one attempt. Leaving the loop body closes it and writes out its buffer, so the
      // next attempt sees the true size on disk.
      OutFile out;
      std::uint64_t file_bytes = 0;
      std::uint64_t file_total = 0;
      // Set for local failures such as a full disk, which another server cannot cure, so the whole
      // download ends. attempt_error only moves on to the next location.
      std::optional<std::string> fatal;
      std::optional<std::string> attempt_error;
      bool skip_complete = false;
      bool user_cancelled = false;
      bool retried_fresh = false;

      // Runs from the response callback, once the status is known to be usable. Opening the file
      // earlier would let an error page destroy a partial file.
      auto open_file = [&](bool append) -> bool {
        if (append) {
          if (!out.open(path, true)) {
            attempt_error = fmt::format("Failed to open file for resume: {}", errno_text());
            return false;
          }
          file_bytes = existing;
        } else {
          if (!out.open(path, false)) {
            fatal = fmt::format("Failed to create file {}: {}", f.name, errno_text());
            return false;
          }
          file_bytes = 0;
        }
        // Recorded only after a successful open, so a cancel does not remove files that this
        // download skipped.
        written.insert(path);
        if (k > 0) core::log::info(kTarget, "Fallback URL connected for {}: {}", f.name, url);
        return true;
      };
      // The one place where a cancel is noticed. While a server sends nothing, the request waits
      // for the next chunk or for the end of the attempt.
      auto on_chunk = [&](std::string_view chunk) -> bool {
        if (cancelled()) {
          user_cancelled = true;
          return false;
        }
        if (!out.write(chunk)) {
          fatal = fmt::format("Failed to write to file {}: {}", f.name, errno_text());
          return false;
        }
        file_bytes += chunk.size();
        downloaded_bytes += chunk.size();
        since_report += chunk.size();
        // Held at 99 for the stored status, because the files have yet to be verified when the
        // last byte arrives. Without a known total the share is counted in files: half of the
        // second of four files gives (1 + 0.5) / 4, or 37 percent.
        std::uint64_t percent64 =
            total_bytes > 0
                ? percent_capped(downloaded_bytes, total_bytes, 99.0)
                : static_cast<std::uint64_t>(
                      (static_cast<double>(i) +
                       static_cast<double>(file_bytes) / static_cast<double>(std::max<std::uint64_t>(file_total, 1))) /
                      static_cast<double>(n) * 100.0);
        auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(percent64, 255));
        auto now = Clock::now();
        // A report is held back only while all three hold: the interval has not passed, the
        // percentage has not risen and the file is short of its announced length. This keeps small
        // chunks from flooding the callback and the lock on the model list.
        if (now - last_report < kReportInterval && percent <= last_percent && file_bytes < file_total) return true;
        double interval = std::chrono::duration<double>(now - last_report).count();
        double elapsed = std::chrono::duration<double>(now - start).count();
        // Measured since the last report, so 10 MiB in half a second shows as 20. Below a tenth of
        // a second that figure would jump wildly, and the average since the start is used instead.
        double speed = interval >= 0.1 ? static_cast<double>(since_report) / kBytesPerMiB / interval
                       : elapsed > 0   ? static_cast<double>(downloaded_bytes - initial) / kBytesPerMiB / elapsed
                                       : 0.0;
        last_percent = percent;
        last_report = now;
        since_report = 0;
        report(speed, percent_capped(downloaded_bytes, total_bytes, 100.0));
        set_status(ModelStatus::downloading(percent));
        return true;
      };

      Fetch request;
      request.url = url;
      request.settings = &settings;
      if (existing > 0) {
        request.range_from = existing;
        core::log::info(kTarget, "Resuming download of {} from byte {}", f.name, existing);
      }
      request.on_chunk = on_chunk;
      // Chooses between appending, starting over and refusing the body. It runs before any data is
      // written, so file and counters are ready when on_chunk first runs.
      request.on_response = [&](long status, std::optional<std::uint64_t> length) -> bool {
        if (status == 206) {
          std::uint64_t remaining = length.value_or(0);
          core::log::info(kTarget, "Server supports resume, remaining: {} bytes", remaining);
          // For a partial reply the announced length covers only what is still to come: 300 bytes
          // on top of 700 on disk make a file of 1000.
          file_total = remaining + existing;
          return open_file(true);
        }
        if (status >= 200 && status <= 299) {
          if (existing > 0)
            core::log::warn(kTarget, "Server doesn't support resume for {}, starting fresh download", f.name);
          file_total = length.value_or(0);
          // The server ignored the range and sends the file from its first byte, so what is on
          // disk has to be dropped. Appending would leave the beginning in the file twice.
          return open_file(false);
        }
        if (status == 416) {
          // The size check ahead of the location loop may be out of date here, since an earlier
          // location can have brought the file past the threshold.
          if (f.expected > 0 && existing >= threshold) {
            core::log::info(kTarget, "File {} already complete ({} bytes). Skipping.", f.name, existing);
            skip_complete = true;
            return false;
          }
          core::log::warn(kTarget, "File {} incomplete ({}/{} bytes), deleting for fresh download", f.name, existing,
                          f.expected);
          // Only noted here, because the transfer is still running inside its callback. The file
          // is deleted and requested again after fetch has returned.
          retried_fresh = true;
          return false;
        }
        attempt_error = core::http::refused_by(status).text;
        core::log::warn(kTarget, "URL {} returned {} for {}", url, status, f.name);
        return false;
      };

      FetchResult result = fetch(request);
      // Any outcome other than an unreachable host counts as an answer. The final error message
      // bases its advice on whether at least one server answered.
      auto answered = [&] { any_answered |= !(result.end == FetchEnd::connect_failed && result.unreachable); };
      answered();
      if (retried_fresh) {
        std::error_code rm;
        std::filesystem::remove(path, rm);
        existing = 0;
        // The copy keeps the URL, the settings and the chunk handler, but drops the range. Its
        // response handler has no branch for 416, so there is one fresh retry and no loop.
        Fetch again = request;
        again.range_from.reset();
        again.on_response = [&](long status, std::optional<std::uint64_t> length) -> bool {
          if (status < 200 || status > 299) {
            attempt_error = core::http::refused_by(status).text + " on fresh retry";
            return false;
          }
          file_total = length.value_or(0);
          return open_file(false);
        };
        result = fetch(again);
        answered();
        if (result.end == FetchEnd::connect_failed) attempt_error = fmt::format("Fresh retry failed: {}", result.error);
      }
      out.flush();
      // Local failures and cancels are handled first because both leave the location loop for
      // good, while the outcomes further down may still be mended by the next location.
      if (fatal) {
        leave();
        return std::unexpected(*fatal);
      }
      if (user_cancelled) {
        core::log::info(kTarget, "Download cancelled for {}", model_name);
        out.close();
        discard_cancelled(folder, written, made_folder);
        // Set while the name is still claimed, so that it cannot overwrite the status of a new
        // download of the same model.
        set_status(ModelStatus::missing());
        leave();
        return std::unexpected(std::string("Download cancelled by user"));
      }
      // attempt_error is looked at before result.end, because a refused response ends as "stopped"
      // or "done" and neither of those says that the attempt failed.
      if (skip_complete) {
        file_done = true;
      } else if (attempt_error) {
        last_error = *attempt_error;
      } else if (result.end == FetchEnd::connect_failed) {
        last_error = result.unreachable ? core::http::not_reached(url, result.error).text
                                        : fmt::format("Connection failed: {}", result.error);
        core::log::warn(kTarget, "URL {} connection failed for {}: {}", url, f.name, result.error);
      } else if (result.end == FetchEnd::stalled) {
        core::log::warn(kTarget, "Stream timeout for {} on {}, will try next URL", f.name, url);
        last_error = "Stream stalled - no data for 30 seconds";
      } else if (result.end == FetchEnd::stream_error) {
        core::log::warn(kTarget, "Stream error for {} on {}: {}", f.name, url, result.error);
        last_error = fmt::format("Stream error: {}", result.error);
      } else if (file_total > 0 && file_bytes < file_total) {
        // A body that ends before its announced length is a broken transfer, never a finished file.
        last_error = fmt::format("Stream error: body ended at {} of {} bytes", file_bytes, file_total);
        core::log::warn(kTarget, "Stream error for {} on {}: {}", f.name, url, last_error);
      } else {
        // Also reached when the server announced no length. Such a file cannot be checked here and
        // is left to the validation after the loop.
        file_done = true;
      }
      if (file_done) {
        core::log::info(
            kTarget, "Completed download: {} (overall progress: {:.1f}%)", f.name,
            total_bytes > 0 ? static_cast<double>(downloaded_bytes) / static_cast<double>(total_bytes) * 100.0 : 0.0);
      }
    }
    if (!file_done) {
      {
        // Both locks are held together and taken in the same order as in cancel_download; the
        // opposite order could block the two against each other. A cancel therefore sees the
        // download either still running or fully ended.
        std::unique_lock downloads(s_->active_downloads_lock);
        s_->active_downloads.erase(model_name);
        std::unique_lock models(s_->available_models_lock);
        if (auto it = s_->available_models.find(model_name); it != s_->available_models.end()) {
          it->second.status = ModelStatus::missing();
        }
      }
      return std::unexpected(
          fmt::format("Download failed for {} - all download servers failed (tried {} servers). Last error: {}. {}",
                      f.name, f.locations.size(), last_error, core::http::download_advice(any_answered)));
    }
  }

  // Nothing is called available before the folder holds every file at its size.
  auto verified = validate_model_directory(folder);
  // The skip check accepts files that are larger than expected. For razed models this comparison
  // catches them, so a vocabulary of 93940 bytes fails against the listed 93939.
  if (verified && is_razed(model_name)) {
    for (const auto& f : plan) {
      if (size_or_zero(folder / f.name) != f.expected) {
        verified = std::unexpected(
            fmt::format("{} has {} bytes (expected {} bytes)", f.name, size_or_zero(folder / f.name), f.expected));
        break;
      }
    }
  }
  if (!verified) {
    std::uint64_t present = 0;
    for (const auto& f : plan) present += size_or_zero(folder / f.name);
    // The files stay on disk. The corrupted status is one of the two that delete_model accepts, so
    // the user can still remove them.
    set_status(ModelStatus::corrupted(present, static_cast<std::uint64_t>(info->size_mb) * 1048576ULL));
    leave();
    core::log::warn(kTarget, "Downloaded Parakeet model {} failed verification: {}", model_name, verified.error());
    return std::unexpected(fmt::format("Downloaded files failed verification: {}", verified.error()));
  }

  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Must be worked out before the next line sets the counter to the full total, or bytes that were
  // never transferred would raise the average.
  double average = elapsed > 0 ? static_cast<double>(downloaded_bytes - initial) / kBytesPerMiB / elapsed : 0.0;
  downloaded_bytes = total_bytes;
  report(average, total_bytes > 0 ? 100 : 0);
  {
    std::unique_lock lock(s_->available_models_lock);
    if (auto it = s_->available_models.find(model_name); it != s_->available_models.end()) {
      it->second.status = ModelStatus::available();
      it->second.path = folder;
    }
  }
  leave();
  {
    std::unique_lock lock(s_->cancel_download_flag_lock);
    // A cancel may have come in after the last chunk. It is compared by name, so a request meant
    // for another model stays.
    if (s_->cancel_download_flag == model_name) s_->cancel_download_flag.reset();
  }
  core::log::info(kTarget, "Download completed for Parakeet model: {}", model_name);
  return {};
}

// The running download asks for its own end and clears up what it wrote before it gives its name back, so a
// new download of the model can never write into files the old one still holds, and a cancel with nothing
// running leaves an installed model alone.
void ParakeetEngine::cancel_download(const std::string& model_name) {
  core::log::info(kTarget, "Cancelling download for Parakeet model: {}", model_name);
  // Held to the end of the function, so the download cannot give its name back between this check
  // and the writes below.
  std::shared_lock downloads(s_->active_downloads_lock);
  if (!s_->active_downloads.contains(model_name)) {
    core::log::info(kTarget, "No download of {} is running, nothing to cancel", model_name);
    return;
  }
  {
    std::unique_lock lock(s_->cancel_download_flag_lock);
    s_->cancel_download_flag = model_name;
  }
  std::unique_lock lock(s_->available_models_lock);
  if (auto it = s_->available_models.find(model_name); it != s_->available_models.end()) {
    it->second.status = ModelStatus::missing();
  }
}

// Removes the model's folder with everything in it, so the name must be both known to the engine
// and part of the catalogue. Only available and corrupted models are accepted, which keeps a
// running download from losing its files midway.
std::expected<std::string, std::string> ParakeetEngine::delete_model(const std::string& model_name) {
  core::log::info(kTarget, "Attempting to delete Parakeet model: {}", model_name);
  auto info = model_info(model_name);
  if (!info || !is_catalogue_name(model_name)) {
    return std::unexpected(fmt::format("Parakeet model '{}' not found", model_name));
  }
  core::log::info(kTarget, "Parakeet model '{}' has status: {}", model_name, info->status.debug());
  if (info->status.kind != ModelStatus::Kind::Available && info->status.kind != ModelStatus::Kind::Corrupted) {
    return std::unexpected(
        fmt::format("Can only delete corrupted or available Parakeet models. Model '{}' has status: {}", model_name,
                    info->status.debug()));
  }
  // A folder that is already gone counts as success, and the status below is still brought into
  // line. If the removal fails, the function returns before that and the old status stays.
  if (!path_exists(info->path)) {
    core::log::warn(kTarget, "Directory '{}' does not exist, nothing to delete", info->path.string());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(info->path, ec);
    if (ec)
      return std::unexpected(fmt::format("Failed to delete directory '{}': {}", info->path.string(), ec.message()));
    core::log::info(kTarget, "Successfully deleted Parakeet model directory: {}", info->path.string());
  }
  {
    std::unique_lock lock(s_->available_models_lock);
    if (auto it = s_->available_models.find(model_name); it != s_->available_models.end()) {
      it->second.status = ModelStatus::missing();
    }
  }
  return fmt::format("Successfully deleted Parakeet model '{}'", model_name);
}

// Changes the status alone: files on disk and a running download are not touched, and an unknown
// name is ignored.
void ParakeetEngine::reset_for_retry(const std::string& model_name) {
  std::unique_lock lock(s_->available_models_lock);
  if (auto it = s_->available_models.find(model_name); it != s_->available_models.end()) {
    core::log::info(kTarget, "Retry: Resetting model {} status from {} to Missing", model_name,
                    it->second.status.debug());
    it->second.status = ModelStatus::missing();
  }
}

}  // namespace parakeet_engine
