#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "diarization_engine/model_manager.h"
#include "diarization_engine/types.h"

// Who spoke when: at most one loaded speaker model, the streaming model (up to 8 speakers, counted by the
// model itself) or a clustering bundle (told how many speakers to expect).
namespace diarization_engine {

// ONNX threads for a machine with `processors` logical processors (none: unknown): two left for the
// interface and recording, at least 2, at most 8.
int onnx_threads(std::optional<unsigned> processors);
// The processor count the operating system reports, none when it does not.
std::optional<unsigned> processor_count();

// Removes speakers with less than 3 s in all when another speaker reaches it; survivors are renumbered by
// first occurrence.
std::vector<DiarizationSegment> drop_spurious_speakers(std::vector<DiarizationSegment> segments);

class DiarizationEngine {
 public:
  // `processors` stands in for the operating system's count (tests).
  static std::expected<std::shared_ptr<DiarizationEngine>, std::string> create(
      const std::filesystem::path& models_dir, std::optional<unsigned> processors = processor_count());
  ~DiarizationEngine();

  std::expected<void, std::string> load(const std::string& model_id);
  void unload();
  std::optional<std::string> current_model_id() const;
  std::expected<std::vector<DiarizationSegment>, std::string> diarize_16k(std::vector<float> samples);
  std::expected<std::vector<DiarizationSegment>, std::string> diarize_16k_with_options(
      const std::string& model_id, std::vector<float> samples, std::optional<std::uint32_t> num_speakers,
      std::optional<float> threshold);

  DiarizationModelManager& model_manager() { return *model_manager_; }
  int threads() const { return threads_; }

  // Tests: the next inference ends abnormally while it holds the slot.
  void fail_next_inference_for_tests() { fail_next_ = true; }

 private:
  struct Loaded;
  DiarizationEngine() = default;

  std::shared_ptr<DiarizationModelManager> model_manager_;
  int threads_ = 2;
  std::mutex load_serial_;  // one load at a time, so the id and the slot always name the same model
  std::mutex slot_lock_;
  std::unique_ptr<Loaded> loaded_;
  bool broken_ = false;
  mutable std::shared_mutex current_lock_;
  std::optional<std::string> current_model_;
  bool fail_next_ = false;
};

}  // namespace diarization_engine
