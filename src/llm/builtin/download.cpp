/*
 * Downloads one model file over HTTP, trying its main address and then its mirrors, and continues
 * from bytes already on disk where the server allows it. ModelManager::download_model_detailed
 * registers the name and hands over to Download::run, which checks any existing file, calls
 * attempt for each address and validates the result. attempt streams the body to disk while it
 * updates the model's status and calls the progress callback. State is shared with the manager
 * through its table, its set of active downloads and its cancel request, each under its own lock.
 * The work happens on the caller's thread.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/download_failure.h"
#include "core/http_client.h"
#include "core/log.h"
#include "llm/builtin/model_manager.h"
#include "llm/builtin/models.h"

namespace summary::summary_engine {
namespace fs = std::filesystem;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

constexpr const char* kTarget = "app_lib::summary::summary_engine::model_manager";
constexpr std::size_t kWriteBuffer = 8 * 1024 * 1024;
// The part up to the colon is what the download command tests to tell a cancel from a failure.
constexpr const char* kCancelled = "CANCELLED: Download cancelled by user";

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kMiB); }

// The result can exceed 100 when more bytes arrive than were announced: 3 of 2 gives 150. The cap
// at 255 keeps the cast to eight bits in range, and a total of 0, meaning unknown, gives 0 instead
// of a division by zero.
std::uint8_t percent_of(std::uint64_t present, std::uint64_t total) {
  if (total == 0) return 0;
  const auto percent = static_cast<long double>(present) * 100.0L / static_cast<long double>(total);
  return static_cast<std::uint8_t>(std::min<long double>(percent, 255.0L));
}

// A missing file and an unreadable one both give nullopt, which run treats as no file and attempt
// as an offset of 0.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// Reads errno as it stands, so call it straight after the failing call, before anything else can
// overwrite it.
std::string errno_text() { return std::strerror(errno); }

// The model file, written through an 8 MiB buffer.
class OutFile {
 public:
  ~OutFile() { close(); }
  // Appending to an existing file (never creating it), or a fresh, emptied file.
  bool open(const fs::path& path, bool append) {
    // Append mode leaves out O_CREAT on purpose of the resume: if the partial file has vanished,
    // opening fails instead of putting the tail of a model into a new, empty file.
    const int fd = append ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                          : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // From here the stream owns the descriptor, and fclose closes both. Only when fdopen fails
    // must the descriptor be closed by hand.
    file_ = ::fdopen(fd, "ab");
    if (!file_) {
      ::close(fd);
      return false;
    }
    buffer_ = std::make_unique<char[]>(kWriteBuffer);
    // The stream uses this memory until it is closed, so buffer_ has to outlive file_. The
    // destructor ensures that by closing in its body, before the members are destroyed.
    std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBuffer);
    return true;
  }
  // Data may still sit in the buffer when this returns true, so a full disk can show up at a later
  // write than the one whose bytes were lost.
  bool write(std::string_view data) { return std::fwrite(data.data(), 1, data.size(), file_) == data.size(); }
  void close() {
    if (file_) std::fclose(file_);  // flushes; a failure here is not reported
    file_ = nullptr;
  }

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

// Tells run how to go on: failed moves to the next address, cancelled and fatal end the download
// at once, and complete leads to the checks on the finished file.
enum class Outcome { complete, failed, cancelled, fatal };

}  // namespace

// One call of download_model_detailed.
class Download {
 public:
  // path_ reads the member def_, not the moved-from parameter, which works because def_ is
  // declared, and therefore initialised, before path_.
  Download(ModelManager& manager, models::ModelDef def, ProgressCallback on_progress)
      : m_(manager),
        def_(std::move(def)),
        path_(manager.models_dir_ / def_.gguf_file),
        report_(std::move(on_progress)),
        clock_(*manager.download_settings_.clock) {}

  std::expected<void, std::string> run();

 private:
  void report(std::uint64_t present, std::uint64_t total, double speed, std::uint8_t percent) {
    if (report_) report_({present, total, mib(present), total ? mib(total) : 0.0, speed, percent});
  }
  // Ends the download after its registration with a failure that leaves the model in the error case.
  std::expected<void, std::string> fail(const std::string& text) {
    m_.set_status(def_.name, Error{text});
    m_.set_download_active(def_.name, false);
    return std::unexpected(text);
  }
  // Compares names, so a cancel meant for another model does not stop this download.
  bool cancel_requested() const {
    std::shared_lock lock(m_.cancel_lock_);
    return m_.cancel_request_ == def_.name;
  }
  Outcome attempt(const std::string& url, std::size_t index, std::size_t count);

  // The manager is held by reference and must outlive this object; the download command ensures it
  // by keeping a shared pointer during the call.
  ModelManager& m_;
  models::ModelDef def_;
  fs::path path_;
  ProgressCallback report_;
  const core::Clock& clock_;
  TimePoint started_{};
  std::string last_error_;
  bool any_answered_ = false;  // some address answered at all: the fault is not the user's connection
  std::string fatal_;
};

// Tries one address from request to closed file. The head callback decides whether and how to open
// the file, the body callback writes and reports, and the code after the transfer turns the flags
// they set into an Outcome.
Outcome Download::attempt(const std::string& url, std::size_t index, std::size_t count) {
  if (index == 0) {
    core::log::info(kTarget, "Downloading from: {}", url);
  } else {
    core::log::warn(kTarget, "URL failed ({}), trying fallback {}/{}: {}", last_error_, index, count - 1, url);
  }
  // Measured anew for each address, so a mirror carries on where the previous one broke off. If
  // the first address delivered 300 MiB, the second is asked for the range starting there.
  const std::uint64_t offset = size_of(path_).value_or(0);
  const auto& settings = m_.download_settings_;
  core::http::Request request;
  request.url = url;
  request.connect_timeout = settings.connect_timeout;
  request.timeout = settings.request_timeout;
  request.stall_timeout = settings.stall_timeout;
  request.clock = &clock_;
  if (offset > 0) {
    core::log::info(kTarget, "Resuming from byte {} ({:.1f} MB)", offset, mib(offset));
    request.range_from = offset;
  }

  // Decided when the response head arrives, before any body byte is written.
  enum class Head { none, rejected, open_failed, accepted } head = Head::none;
  long status = 0;
  OutFile out;
  std::uint64_t total = 0;
  std::uint64_t present = 0;
  std::uint64_t attempt_start = 0;
  std::uint8_t last_percent = 0;
  TimePoint last_report{};
  std::uint64_t since_report = 0;
  bool cancelled = false;
  bool write_failed = false;

  // A 206 answer means the server honours the range, so the file is appended to. Another 2xx
  // answer sends the whole file, and the old bytes must be cleared or the content would be
  // doubled. Other codes leave the file untouched.
  request.on_head = [&](long code, const std::vector<core::http::Header>& headers) {
    status = code;
    std::optional<std::uint64_t> length;
    for (const auto& h : headers)
      if (h.name == "content-length") length = std::strtoull(h.value.c_str(), nullptr, 10);
    const bool resume = code == 206;
    if (resume) {
      // For a ranged answer the content length covers just the remaining part: an offset of 300
      // and a length of 700 make a total of 1000.
      total = length.value_or(0) + offset;
      core::log::info(kTarget, "Server supports resume, {} MB remaining", length.value_or(0) / kMiB);
    } else if (code >= 200 && code < 300) {
      if (offset > 0) core::log::warn(kTarget, "Server doesn't support resume, starting fresh download");
      total = length.value_or(0);
    } else {
      head = Head::rejected;
      return;
    }
    if (index > 0) core::log::info(kTarget, "Fallback URL connected: {}", url);
    core::log::info(kTarget, "Total size: {} MB", total / kMiB);
    if (!out.open(path_, resume)) {
      head = Head::open_failed;
      // A failed resume ends this address alone, since the next one measures the file again. A
      // file that cannot be created would stop each further address too, as they write to the same
      // path, so that case is fatal.
      if (resume) {
        last_error_ = "Failed to open file for resume: " + errno_text();
      } else {
        fatal_ = "Failed to create file: " + errno_text();
      }
      return;
    }
    head = Head::accepted;
    // attempt_start remembers where this attempt began, so resumed bytes count towards the
    // percentage but not towards the speed.
    present = attempt_start = resume ? offset : 0;
    last_percent = percent_of(present, total);
    report(present, total, 0.0, last_percent);
    last_report = clock_.steady_now();
    since_report = 0;
  };

  auto result = core::http::send_streaming(request, [&](std::string_view block) {
    if (head != Head::accepted) return false;
    // Checked before the block is written and only when one arrives. What was written earlier
    // stays on disk, so a later download can resume it.
    if (cancel_requested()) {
      core::log::info(kTarget, "Download cancelled for model: {}", def_.name);
      cancelled = true;
      return false;
    }
    if (!out.write(block)) {
      fatal_ = "Error writing to file: " + errno_text();
      write_failed = true;
      return false;
    }
    present += block.size();
    since_report += block.size();
    const std::uint8_t status_percent = total ? static_cast<std::uint8_t>(std::min<std::uint64_t>(
                                                    static_cast<std::uint64_t>(present * 100.0L / total), 100))
                                              : 0;
    const bool done = present >= total;
    const auto now = clock_.steady_now();
    // Limits how often status and events are sent: a block passes when it ends the file, raises
    // the whole percentage or comes after the report interval. Otherwise its bytes are kept in
    // since_report and count in the next speed figure.
    if (!done && status_percent <= last_percent && now - last_report < m_.download_settings_.report_interval)
      return true;
    const double since = std::chrono::duration<double>(now - last_report).count();
    const double overall = std::chrono::duration<double>(now - started_).count();
    double speed = 0.0;
    // The speed covers the time since the last report: 20 MiB in 0.5 seconds gives 40. If the
    // clock has not moved since then, the average over the whole download is used, and 0 if no
    // time has passed at all.
    if (since > 0) {
      speed = mib(since_report) / since;
    } else if (overall > 0) {
      speed = mib(present - attempt_start) / overall;
    }
    // The status in the table is capped at 100, while the callback gets the uncapped figure from
    // percent_of.
    m_.set_status(def_.name, Downloading{static_cast<std::uint8_t>(done ? 100 : status_percent)});
    report(present, total, speed, percent_of(present, total));
    last_percent = status_percent;
    last_report = now;
    since_report = 0;
    return true;
  });
  // Closing flushes the buffer. It must come before the file is measured again, or the next offset
  // and the final size would miss the bytes still in memory.
  out.close();

  // The callbacks' own flags are tested before the transfer result, because a transfer they
  // stopped must not be taken for a network fault and sent on to the next mirror.
  if (cancelled) return Outcome::cancelled;
  if (write_failed || !fatal_.empty()) return Outcome::fatal;
  if (head == Head::open_failed) return Outcome::failed;
  if (head == Head::rejected || (result && head == Head::none)) {
    last_error_ = core::http::refused_by(result ? result->status : status).text;
    any_answered_ = true;
    core::log::warn(kTarget, "URL {} returned status: {}", url,
                    core::http::status_text(result ? result->status : status));
    return Outcome::failed;
  }
  if (!result) {
    const auto& error = result.error();
    // Without a response head the helper decides whether the server was reached at all. After a
    // head the address has clearly answered, so the later branches set any_answered_ directly.
    if (!error.after_head) {
      auto failure = core::http::without_answer(url, error);
      last_error_ = failure.text;
      any_answered_ |= failure.reached;
      core::log::warn(kTarget, "Connection to {} failed: {}", url, error.message);
    } else if (error.kind == core::http::ErrorKind::stalled) {
      any_answered_ = true;
      core::log::warn(kTarget, "Stream timeout on {}, will try next URL", url);
      last_error_ = "Stream stalled - no data for 30 seconds";
    } else {
      any_answered_ = true;
      core::log::warn(kTarget, "Stream error on {}: {}", url, error.message);
      last_error_ = "Stream error: " + error.message;
    }
    return Outcome::failed;
  }
  // A body shorter than its announced length is no finished file: the next address resumes it.
  if (total > 0 && present < total) {
    last_error_ = fmt::format("Stream ended early ({} of {} bytes)", present, total);
    core::log::warn(kTarget, "Stream error on {}: {}", url, last_error_);
    return Outcome::failed;
  }
  return Outcome::complete;
}

// Each return below first takes the model out of active_downloads_. A path that forgot this would
// leave later downloads refused as already in progress and scans keeping the old status.
std::expected<void, std::string> Download::run() {
  const auto window = size_window(def_.size_mb);
  if (auto size = size_of(path_)) {
    const std::uint64_t size_mb = *size / kMiB;
    if (size_mb > window.max_mb) {
      core::log::warn(kTarget,
                      "Model '{}' exists but is too large ({} MB, expected max {} MB), deleting and re-downloading",
                      def_.name, size_mb, window.max_mb);
      // An oversized file is removed because appending to it could never bring it into the window,
      // whereas a short one is kept for resuming.
      std::error_code ec;
      if (!fs::remove(path_, ec) || ec)
        core::log::warn(kTarget, "Failed to delete oversized model file: {}", ec.message());
    } else if (size_mb < window.min_mb) {
      core::log::info(kTarget, "Model '{}' exists but is incomplete ({} MB, expected min {} MB), will resume download",
                      def_.name, size_mb, window.min_mb);
    } else {
      core::log::info(kTarget, "Model '{}' already exists and is valid ({} MB), skipping download", def_.name, size_mb);
      m_.set_status(def_.name, Available{});
      m_.set_download_active(def_.name, false);
      report(*size, *size, 0.0, 100);
      return {};
    }
  }

  core::log::info(kTarget, "Downloading model '{}' to: {}", def_.name, path_.string());
  std::error_code ec;
  if (!fs::exists(m_.models_dir_, ec)) {
    fs::create_directories(m_.models_dir_, ec);
    if (ec) return fail(ec.message());
  }
  // The order is the order of trial: the main address first, then the mirrors as the catalogue
  // lists them.
  std::vector<std::string> urls{def_.download_url};
  urls.insert(urls.end(), def_.mirror_urls.begin(), def_.mirror_urls.end());
  started_ = clock_.steady_now();
  last_error_.clear();
  any_answered_ = false;

  for (std::size_t i = 0; i < urls.size(); ++i) {
    switch (attempt(urls[i], i, urls.size())) {
      case Outcome::failed:
        continue;
      case Outcome::fatal:
        return fail(fatal_);
      case Outcome::cancelled: {
        // The lock is held across both changes, so a new download of this model cannot register
        // until the status is written. The set is edited directly because set_download_active
        // would take the same lock again and deadlock. Code needing both locks must keep this
        // order, downloads_lock_ before table_lock_.
        std::unique_lock downloads(m_.downloads_lock_);
        m_.active_downloads_.erase(def_.name);
        m_.set_status(def_.name, NotDownloaded{});
        return std::unexpected(std::string(kCancelled));
      }
      case Outcome::complete: {
        core::log::info(kTarget, "Download completed for model: {}", def_.name);
        const std::uint64_t size = size_of(path_).value_or(0);
        // The status stays at "downloading", not "available", until the checks below have passed.
        m_.set_status(def_.name, Downloading{100});
        report(size, size, 0.0, size ? 100 : 0);
        core::sleep_for(clock_, m_.download_settings_.check_delay);
        if (auto valid = ModelManager::validate_gguf_file(path_); !valid) {
          core::log::error(kTarget, "Downloaded file failed validation: {}", valid.error());
          // A file with the wrong leading bytes is deleted, since a later download would otherwise
          // append to it.
          fs::remove(path_, ec);
          m_.set_status(def_.name, Error{"Validation failed: " + valid.error()});
          m_.set_download_active(def_.name, false);
          return std::unexpected("File validation failed: " + valid.error());
        }
        // Only a file of the model's size is ever "available"; a short one stays for the next download to resume.
        if (const std::uint64_t size_mb = size / kMiB; size_mb < window.min_mb || size_mb > window.max_mb) {
          const std::string text =
              fmt::format("Downloaded file has {} MB, expected {}-{} MB", size_mb, window.min_mb, window.max_mb);
          core::log::error(kTarget, "Downloaded file failed validation: {}", text);
          m_.set_status(def_.name, Error{"Validation failed: " + text});
          m_.set_download_active(def_.name, false);
          return std::unexpected("File validation failed: " + text);
        }
        {
          // Status and path change under one lock, so a reader never sees one without the other.
          // An absent entry is not created.
          std::unique_lock table(m_.table_lock_);
          if (auto it = m_.table_.find(def_.name); it != m_.table_.end()) {
            it->second.status = Available{};
            it->second.path = path_;
          }
        }
        m_.set_download_active(def_.name, false);
        return {};
      }
    }
  }
  std::unique_lock downloads(m_.downloads_lock_);
  m_.active_downloads_.erase(def_.name);
  m_.set_status(def_.name, Error{last_error_});
  return std::unexpected(
      fmt::format("Download failed - all download servers failed (tried {} servers). Last error: {}. {}", urls.size(),
                  last_error_, core::http::download_advice(any_answered_)));
}

std::expected<void, std::string> ModelManager::download_model_detailed(const std::string& name,
                                                                       ProgressCallback on_progress) {
  core::log::info(kTarget, "Starting download for model: {}", name);
  std::optional<models::ModelDef> def;
  {
    // The check and the insert share one lock, so two calls for the same model cannot both start.
    // An unknown name returns before it is registered.
    std::unique_lock lock(downloads_lock_);
    if (active_downloads_.contains(name)) {
      core::log::warn(kTarget, "Download already in progress for model: {}", name);
      return std::unexpected(std::string("Download already in progress"));
    }
    def = models::get_model_by_name(name);
    if (!def) return std::unexpected("Unknown model: " + name);
    active_downloads_.insert(name);
  }
  {
    std::unique_lock lock(cancel_lock_);
    // Drops a request left from earlier, which would otherwise stop this download at its first
    // block.
    cancel_request_.reset();
  }
  set_status(name, Downloading{0});
  return Download(*this, std::move(*def), std::move(on_progress)).run();
}

// Looks at the first four bytes only and accepts four known marks. Scans use it as well as
// downloads. A file shorter than four bytes is an error.
std::expected<void, std::string> ModelManager::validate_gguf_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  unsigned char magic[4] = {};
  if (!file.read(reinterpret_cast<char*>(magic), 4)) return std::unexpected(std::string("failed to fill whole buffer"));
  const std::string_view head(reinterpret_cast<const char*>(magic), 4);
  if (head == "GGUF" || head == "ggml" || head == "ggjt" || head == "ggla") return {};
  // The bytes are printed as numbers, so a saved web page starting with "<htm" shows as [60, 104,
  // 116, 109].
  return std::unexpected(fmt::format("Invalid model file: magic number [{}, {}, {}, {}] doesn't match GGUF/GGML",
                                     magic[0], magic[1], magic[2], magic[3]));
}

}  // namespace summary::summary_engine
