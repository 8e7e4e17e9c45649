#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace core::onnx {
class Network;
}

// The clustering back end: a segmentation network finds up to three local speakers in windows of a few
// seconds (shifted by a tenth of a window), an embedding network describes each local speaker of each
// window, and agglomerative clustering on cosine distance ties the local speakers into global ones.
namespace diarization_engine::clustering {

struct ClusteringConfig {
  int num_clusters = -1;   // -1: the threshold decides
  float threshold = 0.7f;  // cosine distance at which clusters stop merging
  float window_shift_ratio = 0.1f;
  float min_duration_on = 0.3f;
  float min_duration_off = 0.5f;
};

struct Turn {
  float start = 0.0f;
  float end = 0.0f;
  int speaker = 0;
};

// The classes of a powerset output: every set of at most `max_set` of `speakers` local speakers, by size and
// then in ascending order ({}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2} for 3 and 2).
std::vector<std::vector<int>> powerset_classes(int speakers, int max_set);

// Average-linkage clustering on cosine distance; `num_clusters` > 0 cuts at that count (capped at the number
// of embeddings), otherwise merging stops at `threshold`. Answers one cluster id per embedding, numbered by
// first occurrence.
std::vector<int> agglomerate(const std::vector<std::vector<float>>& embeddings, int num_clusters, float threshold);

class Pipeline {
 public:
  // The networks' metadata sets the window, the frame step and the classes; a segmentation network without
  // them cannot be used.
  static std::expected<std::unique_ptr<Pipeline>, std::string> create(std::unique_ptr<core::onnx::Network> segmentation,
                                                                      std::unique_ptr<core::onnx::Network> embedding,
                                                                      ClusteringConfig config);
  static std::expected<std::unique_ptr<Pipeline>, std::string> open(const std::filesystem::path& segmentation,
                                                                    const std::filesystem::path& embedding, int threads,
                                                                    ClusteringConfig config);
  ~Pipeline();

  // 16 kHz mono samples → turns sorted by start.
  std::expected<std::vector<Turn>, std::string> process(std::span<const float> samples);

  std::size_t window_size() const { return window_; }
  std::size_t frame_step() const { return step_; }

 private:
  Pipeline() = default;
  std::expected<std::vector<float>, std::string> embed(const std::vector<float>& samples);

  std::unique_ptr<core::onnx::Network> segmentation_;
  std::unique_ptr<core::onnx::Network> embedding_;
  ClusteringConfig config_;
  std::size_t window_ = 0;     // samples per window
  std::size_t step_ = 0;       // samples per output frame
  std::size_t receptive_ = 0;  // samples one output frame sees
  int local_speakers_ = 3;
  std::vector<std::vector<int>> classes_;
  bool nemo_layout_ = false;     // features as (N, bins, T) with their lengths
  bool mean_normalize_ = false;  // subtract each bin's mean over the window
  bool scale_samples_ = false;   // the network expects samples in 16-bit range
  std::string segmentation_input_, segmentation_output_, embedding_input_, embedding_output_;
};

}  // namespace diarization_engine::clustering
