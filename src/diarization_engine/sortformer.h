#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diarization_engine/sortformer_features.h"
#include "diarization_engine/sortformer_post.h"

namespace core::onnx {
class Network;
}

// The streaming speaker model: log-mel features in chunks of 27.2 s with 3.2 s of look-ahead, each fed to
// the network with a FIFO of the latest frame embeddings and a speaker cache of chosen older ones, so that a
// speaker keeps the same slot through the whole recording. Sizes are counted in 80 ms model frames.
namespace diarization_engine::sortformer {

inline constexpr std::size_t kEmbedding = 512;
inline constexpr std::size_t kSentinel = 99999;

// A (1, frames, width) float array without its batch axis, row-major.
struct Array3 {
  std::size_t frames = 0;
  std::size_t width = 0;
  std::vector<float> values;

  static Array3 empty(std::size_t width) { return {0, width, {}}; }
  const float* row(std::size_t frame) const { return values.data() + frame * width; }
  // Rows [from, to) as a new array.
  Array3 slice(std::size_t from, std::size_t to) const;
};

// Joins along the time axis; an array of 0 frames contributes nothing. Widths must agree otherwise.
std::expected<Array3, std::string> concat_axis1(const Array3& a, const Array3& b);

struct StreamingSizes {
  std::size_t chunk_len = 340;
  std::size_t fifo_len = 40;
  std::size_t spkcache_len = 264;
  std::size_t right_context = 40;
  std::size_t spkcache_update_period = 300;
};

// Digits with an optional leading "+", nothing else; none otherwise.
std::optional<std::size_t> parse_size(const std::string& text);

// Cache compression, exposed for its own tests. Scores are rows × 8, row-major.
std::vector<float> cache_scores(const Array3& preds, std::size_t spkcache_len);
void boost_topk_scores(std::vector<float>& scores, std::size_t rows, std::size_t count, float scale);
std::vector<std::size_t> get_topk_indices(const std::vector<float>& scores, std::size_t rows, std::size_t spkcache_len);

// Reads feature rows [start, start + count) into `out` (count × 128 floats); lets the chunk loop run over a
// computed matrix or over rows a test makes up.
using FeatureRows = std::function<void(std::size_t start, std::size_t count, float* out)>;

struct RawPrediction {
  Probabilities probabilities;  // one row per 10 ms output frame, 8 columns
  std::uint64_t samples = 0;    // mono samples after the channel mix
};

class Sortformer {
 public:
  static std::expected<Sortformer, std::string> with_config(const std::filesystem::path& model_path,
                                                            unsigned intra_threads, SortformerPostConfig post_config);
  // The same checks and metadata on a network the caller opened (a recording wrapper in tests).
  static std::expected<Sortformer, std::string> with_network(std::unique_ptr<core::onnx::Network> network,
                                                             SortformerPostConfig post_config);
  Sortformer(Sortformer&&) noexcept;
  Sortformer& operator=(Sortformer&&) noexcept;
  ~Sortformer();

  std::expected<RawPrediction, std::string> predict_raw(std::vector<float> samples, std::uint32_t sample_rate,
                                                        std::uint16_t channels);
  // The chunk loop over `frames` feature rows; the state is reset first.
  std::expected<Probabilities, std::string> stream(std::size_t frames, const FeatureRows& rows);
  void reset_state();

  const SortformerPostConfig& post_config() const { return post_config_; }
  const StreamingSizes& sizes() const { return sizes_; }
  const std::vector<float>& silence_embedding() const { return silence_embedding_; }
  const std::vector<float>& mel_filterbank() const { return mel_filterbank_; }
  const Array3& spkcache() const { return spkcache_; }
  const Array3& fifo() const { return fifo_; }
  const Array3& fifo_preds() const { return fifo_preds_; }
  const std::optional<Array3>& spkcache_preds() const { return spkcache_preds_; }
  core::onnx::Network& network() { return *network_; }

 private:
  Sortformer() = default;
  std::expected<void, std::string> update_memories(const Array3& preds_diar, std::size_t n_cache, Array3 fifo_fresh,
                                                   Array3 chunk_preds, Array3 chunk_embs);
  void compress_cache();

  std::unique_ptr<core::onnx::Network> network_;
  std::vector<float> silence_embedding_;
  std::vector<float> mel_filterbank_;
  SortformerPostConfig post_config_;
  StreamingSizes sizes_;
  Array3 spkcache_ = Array3::empty(kEmbedding);
  Array3 fifo_ = Array3::empty(kEmbedding);
  Array3 fifo_preds_ = Array3::empty(kSpeakers);
  std::optional<Array3> spkcache_preds_;
};

}  // namespace diarization_engine::sortformer
