#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parakeet_engine/model.h"

// The Canary encoder-decoder speech model on ONNX Runtime: a fixed transcription prompt, greedy decoding with
// the decoder's self-attention cache, evenly spread piece times.
namespace parakeet_engine {

inline constexpr std::size_t kCanaryPromptLength = 10;
inline constexpr std::size_t kCanaryMaxSequence = 1024;

// The language code Canary transcribes in: an explicit supported code (its part before "-" or "_"), English
// for an unsupported one, and for "auto" (or none) the interface locale when supported, else English.
std::string canary_language(const std::optional<std::string>& requested, const std::string& ui_locale);

// One decoder step: the ids to feed and the cache ([layers, 1, past, hidden]); answers the scores after the
// newest id and the next cache.
struct CanaryStep {
  std::vector<float> row;
  std::vector<float> mems;
  std::vector<std::int64_t> mems_shape;
};
using CanaryDecoder =
    std::function<Result<CanaryStep>(const std::vector<std::int64_t>& input_ids, const std::vector<float>& mems,
                                     const std::vector<std::int64_t>& mems_shape)>;

// Greedy decoding from the prompt until the end id or kCanaryMaxSequence ids in all.
Result<std::vector<std::int64_t>> canary_greedy_decode(const std::vector<std::int64_t>& prompt, std::int64_t eos_id,
                                                       std::int64_t layers, std::int64_t hidden,
                                                       const CanaryDecoder& decoder);

class CanaryModel {
 public:
  static Result<CanaryModel> create(const std::filesystem::path& model_dir, bool quantized);
  CanaryModel(CanaryModel&&) = default;
  CanaryModel& operator=(CanaryModel&&) = default;
  ~CanaryModel();

  Result<TimestampedResult> transcribe_samples(std::vector<float> samples, const std::optional<std::string>& language);
  Result<std::int64_t> prompt_id(std::string_view text) const;
  // The ten prompt ids for a language code.
  Result<std::vector<std::int64_t>> prompt(std::string_view code) const;

  const std::vector<std::string>& vocab() const { return vocab_; }
  std::int64_t eos_id() const { return eos_id_; }

 private:
  CanaryModel() = default;

  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<Ort::Session> decoder_;
  std::unique_ptr<Ort::Session> preprocessor_;
  std::string encoder_file_;
  std::string decoder_file_;
  std::string preprocessor_file_;
  std::vector<std::string> vocab_;
  std::map<std::string, std::int64_t, std::less<>> token_ids_;
  std::int64_t eos_id_ = 0;
  std::int64_t decoder_mems_layers_ = 0;
  std::int64_t decoder_mems_hidden_ = 0;
};

}  // namespace parakeet_engine
