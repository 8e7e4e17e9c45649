#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "whisper_engine/language_lock.h"
#include "whisper_engine/model_store.h"
#include "whisper_engine/whisper_backend.h"

// The on-device Whisper engine: its model store, one loaded model, transcription and downloads.
namespace whisper_engine {

// PARVOLEN_WHISPER_DOWNLOAD_BASE replaces it, as the Parakeet hosts are replaced by theirs.
inline constexpr const char* kDefaultDownloadBase = "https://huggingface.co/ggerganov/whisper.cpp";

// A value behind its own read/write lock, held only for one read or update.
template <class T>
class Guarded {
 public:
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  template <class F>
  auto update(F&& f) {
    std::unique_lock lock(mutex_);
    return f(value_);
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

struct ConfidentText {
  std::string text;
  float confidence = 0.0f;
  bool partial = false;
};

using ProgressCallback = std::function<void(std::uint8_t)>;

// Sets the whisper.cpp log variables. Only before the first thread starts: setenv beside a getenv on
// another thread can crash it, so engines created later leave the environment alone.
void set_log_variables();

class WhisperEngine {
 public:
  explicit WhisperEngine(std::filesystem::path models_dir);
  // Picks the folder (the per-user fallback without one).
  static std::expected<std::shared_ptr<WhisperEngine>, std::string> new_with_models_dir(
      std::optional<std::filesystem::path> models_dir);

  const std::filesystem::path& models_dir() const { return models_dir_; }

  // Store
  std::expected<std::vector<ModelInfo>, std::string> discover_models();
  std::map<std::string, ModelInfo> model_map() const { return available_models_.get(); }
  // Changes the entry of that name, when the map has one.
  void set_model_status(const std::string& name, const ModelStatus& status,
                        std::optional<std::filesystem::path> path = std::nullopt);

  // Loading
  std::expected<void, std::string> load_model(const std::string& name);
  bool unload_model();
  bool is_model_loaded() const;
  std::optional<std::string> get_current_model() const { return current_model_name_.get(); }

  // Transcription
  std::expected<std::string, std::string> transcribe_audio(std::vector<float> samples,
                                                           const std::optional<std::string>& language);
  std::expected<ConfidentText, std::string> transcribe_audio_with_confidence(
      std::vector<float> samples, const std::optional<std::string>& language);
  // Consecutive pieces of one recording in one run, which the caller keeps within a window (pack_windows):
  // per piece, its text, confidence and partial flag as transcribe_audio_with_confidence gives them for the
  // piece alone. One piece is transcribed alone.
  std::expected<std::vector<ConfidentText>, std::string> transcribe_window(
      const std::vector<std::vector<float>>& pieces, const std::optional<std::string>& language);
  // The raw run behind both (segments with times), for callers that need them.
  std::expected<backend::RunOutput, std::string> run_whisper(const std::vector<float>& samples,
                                                             const std::optional<std::string>& language,
                                                             bool timestamps = false);
  // Encoder windows of 30 s run since the engine was made, for the log lines of batches.
  std::uint64_t windows_run() const { return windows_run_.get(); }

  // Language lock and hints
  std::pair<std::optional<std::string>, bool> resolve_language(const std::optional<std::string>& preference) const {
    return auto_language_.resolve(preference);
  }
  void observe_detected_language(int language_id, double duration_seconds);
  AutoLanguageLock& auto_language() { return auto_language_; }
  void set_context_bias(const std::optional<std::string>& text);
  void set_vocabulary_bias(const std::optional<std::string>& text);
  std::optional<std::string> combined_bias() const;

  // Downloads
  std::expected<void, std::string> download_model(const std::string& name, ProgressCallback progress = {});
  void cancel_download(const std::string& name);
  std::expected<std::string, std::string> delete_model(const std::string& name);
  void set_download_base_url(std::string base) { download_base_.set(std::move(base)); }
  std::string download_url(const std::string& name) const;

  std::uint64_t transcription_count() const { return transcription_count_.get(); }

 private:
  // Set once a download has ended, partial file removed.
  class Finished {
   public:
    void finish() {
      std::lock_guard lock(mutex_);
      done_ = true;
      cv_.notify_all();
    }
    bool wait_for(std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex_);
      return cv_.wait_for(lock, limit, [&] { return done_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
  };
  struct ActiveDownload {
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<Finished> finished;
  };
  struct Prepared {
    backend::Decoding decoding;
    bool automatic = false;
  };
  Prepared prepare(const std::optional<std::string>& language) const;
  std::expected<void, std::string> fetch(const std::string& name, const std::string& url,
                                         const std::filesystem::path& destination,
                                         const std::shared_ptr<std::atomic<bool>>& cancelled,
                                         const ProgressCallback& progress);

  std::filesystem::path models_dir_;
  // Transcriptions hold this shared for a whole run; loading and unloading take it exclusively.
  mutable std::shared_mutex model_mutex_;
  std::shared_ptr<backend::Context> current_model_;
  Guarded<std::optional<std::string>> current_model_name_;
  // Held shared for a whole load, so a discovery's refill waits for it.
  mutable std::shared_mutex models_mutex_;
  Guarded<std::map<std::string, ModelInfo>> available_models_;
  Guarded<bool> short_audio_active_;
  Guarded<bool> short_audio_warned_;
  Guarded<std::uint64_t> transcription_count_;
  Guarded<std::uint64_t> windows_run_;
  Guarded<std::map<std::string, ActiveDownload>> active_downloads_;
  Guarded<std::optional<std::string>> context_bias_;
  Guarded<std::optional<std::string>> vocabulary_bias_;
  Guarded<std::string> download_base_;
  AutoLanguageLock auto_language_;
};

}  // namespace whisper_engine
