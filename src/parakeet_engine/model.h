#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/onnx/session.h"

// The Parakeet TDT speech model on ONNX Runtime, and the pieces the Canary model shares with it: session
// opening, "vocab.txt" reading, token text assembly, the result record and the error type.
namespace parakeet_engine {

using ParakeetError = core::onnx::Error;

template <class T>
using Result = core::onnx::Result<T>;

struct TimestampedResult {
  std::string text;
  std::vector<float> timestamps;  // seconds, one per token
  std::vector<std::string> tokens;
};

struct Vocabulary {
  std::vector<std::string> tokens;  // by id; the word-boundary marker already turned into a space
  std::optional<std::int32_t> blank_id;
};

inline constexpr float kSecondsPerFrame = 0.08f;
inline constexpr int kMaxTokensPerFrame = 3;

// Opens "<base_name>.int8.onnx" (quantized; falls back to "<base_name>.onnx" when absent) or
// "<base_name>.onnx" on the CPU provider without its memory arena, with all graph optimisations, in parallel
// mode with `inter_threads` threads to run nodes side by side (none: the door's choice).
Result<std::unique_ptr<Ort::Session>> init_session(const std::filesystem::path& model_dir, std::string_view base_name,
                                                   bool quantized, std::optional<int> inter_threads = std::nullopt);
// The file init_session opens for `base_name`.
std::string session_file(const std::filesystem::path& model_dir, std::string_view base_name, bool quantized);

// A model's three sessions, opened in this order: the encoder, its decoder, then the preprocessor (never
// quantized).
struct Sessions {
  std::unique_ptr<Ort::Session> encoder;
  std::unique_ptr<Ort::Session> decoder;
  std::unique_ptr<Ort::Session> preprocessor;
  // The files they were opened from, which a failure of theirs names.
  std::string encoder_file;
  std::string decoder_file;
  std::string preprocessor_file;
};
Result<Sessions> open_sessions(const std::filesystem::path& model_dir, std::string_view decoder_name, bool quantized);

Vocabulary parse_vocab(std::string_view text);
Result<Vocabulary> load_vocab(const std::filesystem::path& model_dir);

// Joins token texts and tidies the spaces: a leading space and spaces before a non-word character or the end
// are dropped; a space before a word character stays as one plain space.
std::string decode_token_text(const std::vector<std::string>& tokens);

// Index of the largest finite logit (ties go to the higher index); `fallback` when none is finite.
std::int32_t plain_choice(const std::vector<float>& logits, std::int32_t fallback);

class ParakeetModel {
 public:
  static Result<ParakeetModel> create(const std::filesystem::path& model_dir, bool quantized);
  ParakeetModel(ParakeetModel&&) = default;
  ParakeetModel& operator=(ParakeetModel&&) = default;
  ~ParakeetModel();

  Result<TimestampedResult> transcribe_samples_biased(std::vector<float> samples,
                                                      const std::vector<std::string>& vocabulary);
  // waveforms: B rows of N samples, row-major.
  Result<std::vector<TimestampedResult>> recognize_batch_biased(const std::vector<float>& waveforms,
                                                                const std::vector<std::int64_t>& waveforms_lens,
                                                                const std::vector<std::string>& vocabulary);

  const std::vector<std::string>& vocab() const { return vocab_; }
  std::int32_t blank_idx() const { return blank_idx_; }

 private:
  ParakeetModel() = default;

  struct State {
    std::vector<float> s1, s2;
    std::vector<std::int64_t> shape1, shape2;
  };
  Result<State> create_decoder_state();
  Result<std::pair<std::vector<float>, State>> decode_step(const std::vector<std::int32_t>& history, const State& state,
                                                           std::vector<float> frame);
  // The two above without the decoder's file named in their failures.
  Result<State> make_decoder_state();
  Result<std::pair<std::vector<float>, State>> run_decoder(const std::vector<std::int32_t>& history, const State& state,
                                                           std::vector<float> frame);
  Result<TimestampedResult> decode_utterance(const float* frames, std::size_t frame_count, std::size_t hidden,
                                             std::size_t encoded_length,
                                             const std::vector<std::vector<std::int32_t>>& phrases);

  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<Ort::Session> decoder_joint_;
  std::unique_ptr<Ort::Session> preprocessor_;
  std::string encoder_file_;
  std::string decoder_joint_file_;
  std::string preprocessor_file_;
  std::vector<std::string> vocab_;
  std::size_t vocab_size_ = 0;
  std::int32_t blank_idx_ = 0;
};

// Runs the preprocessor on [1, N] samples; shared with the Canary model.
struct Features {
  std::vector<float> values;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> lens;
  std::vector<std::int64_t> lens_shape;
};
Result<Features> run_preprocessor(Ort::Session& session, const std::vector<float>& waveforms,
                                  const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& lens);

inline constexpr std::string_view kVocabFile = "vocab.txt";

}  // namespace parakeet_engine
