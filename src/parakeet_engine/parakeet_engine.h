#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "parakeet_engine/canary.h"
#include "parakeet_engine/model.h"

// The on-device engine for the Parakeet TDT and Canary models: the four-model catalogue and its folders,
// downloads, one loaded model and the transcription entry points.
namespace parakeet_engine {

enum class QuantizationType { FP32, Int8 };

struct ModelStatus {
  enum class Kind { Available, Missing, Downloading, Error, Corrupted };
  Kind kind = Kind::Missing;
  std::uint8_t progress = 0;    // Downloading
  std::string error;            // Error
  std::uint64_t file_size = 0;  // Corrupted
  std::uint64_t expected_min_size = 0;

  static ModelStatus available() { return {Kind::Available}; }
  static ModelStatus missing() { return {Kind::Missing}; }
  static ModelStatus downloading(std::uint8_t progress) { return {Kind::Downloading, progress}; }
  static ModelStatus failed(std::string text) { return {Kind::Error, 0, std::move(text)}; }
  static ModelStatus corrupted(std::uint64_t size, std::uint64_t min) { return {Kind::Corrupted, 0, {}, size, min}; }

  core::Json to_json() const;
  std::string debug() const;  // as log lines show it: Downloading { progress: 5 }
  bool operator==(const ModelStatus&) const = default;
};

struct ModelInfo {
  std::string name;
  std::filesystem::path path;
  std::uint32_t size_mb = 0;
  QuantizationType quantization = QuantizationType::Int8;
  std::string speed;
  ModelStatus status;
  std::string description;

  core::Json to_json() const;
};
core::Json to_json(const std::vector<ModelInfo>& models);

struct DownloadProgress {
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  double downloaded_mb = 0;
  double total_mb = 0;
  double speed_mbps = 0;
  std::uint8_t progress = 0;
};
using ProgressCallback = std::function<void(const DownloadProgress&)>;

// Where the files come from. The hosts are deployment settings; the paths, repositories and revisions
// below them are fixed by the download plan.
struct DownloadSettings {
  std::string primary_host;  // serves "/models/parakeet-tdt-0.6b-v3-onnx/<file>"
  std::string hub_host;      // serves "/<repository>/resolve/<revision>/<file>"
  std::string razed_revision = "fa588e9f87f1b9ad0ca2e2d8f7eaf84dc3803581";
  std::string v3_revision = "8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce";
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds request_timeout{3'600'000};
  std::chrono::milliseconds stall_timeout{30'000};
};
// Defaults, overridden by PARVOLEN_PARAKEET_PRIMARY_HOST and PARVOLEN_PARAKEET_HUB_HOST.
DownloadSettings default_download_settings();

struct PlannedFile {
  std::string name;
  std::uint64_t expected = 0;  // 0: no expected size
  std::vector<std::string> locations;
};
// The files of a model in download order, with their expected sizes and base locations.
std::vector<PlannedFile> download_plan(const std::string& model_name, QuantizationType quantization,
                                       const DownloadSettings& settings);
std::uint64_t completeness_threshold(const std::string& model_name, std::uint64_t expected);

// The names of the catalogue, in order; only these ever become folder names.
const std::vector<std::string>& catalogue_names();
bool is_catalogue_name(std::string_view name);

// A loaded model: a Parakeet TDT or a Canary model.
class SpeechModel {
 public:
  explicit SpeechModel(ParakeetModel model) : model_(std::move(model)) {}
  explicit SpeechModel(CanaryModel model) : model_(std::move(model)) {}
  Result<TimestampedResult> transcribe_samples(std::vector<float> samples, const std::optional<std::string>& language);
  ParakeetModel* parakeet() { return std::get_if<ParakeetModel>(&model_); }
  CanaryModel* canary() { return std::get_if<CanaryModel>(&model_); }

 private:
  std::variant<ParakeetModel, CanaryModel> model_;
};

struct Word {
  std::string text;
  double start = 0;
};
// Words from token texts and their times: a token with a leading space (or the first one) starts a word.
std::vector<Word> words_from_tokens(const std::vector<std::string>& tokens, const std::vector<float>& timestamps);

class ParakeetEngine {
 public:
  // The engine's folder is `models_dir`/parakeet, else the user's configuration folder's
  // "parvolen log/models/parakeet"; it is created when missing.
  static std::expected<ParakeetEngine, std::string> new_with_models_dir(
      const std::optional<std::filesystem::path>& models_dir);

  const std::filesystem::path& models_dir() const;

  std::vector<ModelInfo> discover_models();
  static std::expected<void, std::string> validate_model_directory(const std::filesystem::path& model_dir);
  std::string installed_or_fallback(const std::string& requested);
  std::optional<ModelInfo> model_info(const std::string& name) const;

  std::expected<void, std::string> load_model(const std::string& model_name);
  bool unload_model();
  bool is_model_loaded();
  std::optional<std::string> get_current_model();

  std::expected<std::string, std::string> transcribe_audio_with_language(std::vector<float> samples,
                                                                         const std::optional<std::string>& language);
  std::expected<std::pair<std::string, std::vector<Word>>, std::string> transcribe_audio_with_words(
      std::vector<float> samples, const std::optional<std::string>& language);
  std::expected<std::string, std::string> transcribe_dictation(std::vector<float> samples,
                                                               const std::optional<std::string>& language,
                                                               const std::vector<std::string>& vocabulary);
  std::expected<void, std::string> download_model_detailed(const std::string& model_name, ProgressCallback progress);
  std::expected<void, std::string> clean_incomplete_model_directory(const std::filesystem::path& model_dir);
  void cancel_download(const std::string& model_name);
  std::expected<std::string, std::string> delete_model(const std::string& model_name);
  // Retry's preparation: the model goes back to Missing (a running download of it is left alone).
  void reset_for_retry(const std::string& model_name);
  bool is_downloading(const std::string& model_name) const;
  bool any_download_running() const;

  void set_download_settings(DownloadSettings settings);
  DownloadSettings download_settings() const;

  struct Shared;

 private:
  explicit ParakeetEngine(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}
  std::shared_ptr<Shared> s_;
};

}  // namespace parakeet_engine
