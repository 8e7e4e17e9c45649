#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture/silero_runner.h"
#include "audio/speech_segment.h"

// Cuts a stream of audio into speech segments at 16 kHz, with a forced split after 15 s of unbroken speech
// and a final flush that clamps segment ends to the real duration.
namespace audio::capture {

inline constexpr std::size_t kVadChunk = 480;               // 30 ms at 16 kHz
inline constexpr std::size_t kForcedSplitSamples = 240000;  // 15 s at 16 kHz
// Two splits' worth (the runner's history since the last split and the speech in progress) and their pads.
inline constexpr std::size_t kMostHeldSamples = 2 * kForcedSplitSamples + 16000;
inline constexpr float kRunnerConfidence = 0.9f;
inline constexpr float kFlushConfidence = 0.8f;
inline constexpr std::uint32_t kLiveRedemptionMs = 400;
inline constexpr std::uint32_t kBatchRedemptionMs = 2000;

// Each block on its own: a 5-sample centred average, then linear interpolation at the 16 kHz positions.
std::vector<float> downsample_to_16k(std::span<const float> samples, std::uint32_t input_rate);

class ContinuousVadProcessor {
 public:
  static std::expected<ContinuousVadProcessor, std::string> create(
      std::uint32_t input_sample_rate, std::uint32_t redemption_ms,
      const std::filesystem::path& model = vad_model_path());

  std::expected<std::vector<SpeechSegment>, std::string> process_audio(std::span<const float> samples);
  std::expected<std::vector<SpeechSegment>, std::string> flush_with_duration(std::optional<double> duration_ms);

  std::uint64_t total_samples() const { return total_samples_; }
  bool in_speech() const { return in_speech_; }
  // 16 kHz samples held for speech not yet handed out (the runner's and this processor's). Forced splits
  // keep it below kMostHeldSamples however long speech goes on.
  std::size_t held_samples() const { return buffer_.size() + current_speech_.size() + runner_.held_samples(); }

 private:
  ContinuousVadProcessor(SileroRunner runner, std::uint32_t input_sample_rate);
  std::expected<void, std::string> process_chunk(std::span<const float> frame);
  void take(std::vector<VadTransition>& transitions, float confidence = kRunnerConfidence);
  void queue(SpeechSegment segment);

  SileroRunner runner_;
  std::vector<float> buffer_;
  std::deque<SpeechSegment> speech_segments_;
  std::vector<float> current_speech_;
  std::uint64_t split_offset_ = 0;
  std::uint64_t total_samples_ = 0;
  std::uint64_t speech_start_sample_ = 0;
  std::uint32_t input_sample_rate_;
  bool in_speech_ = false;
  bool start_logged_ = false;
};

// Percentage done and segments found so far; answers whether to go on.
using VadProgress = std::function<bool(std::uint32_t percent, std::size_t segments)>;
std::expected<std::vector<SpeechSegment>, std::string> detect_speech_segments(
    std::span<const float> samples, const VadProgress& progress, const std::filesystem::path& model = vad_model_path());

// The same pass over a signal of `total` samples that is read piece by piece (`read` answers the samples from
// `from` on, `count` of them, or fewer when it cannot), each segment handed to `found` as soon as it is
// complete instead of being collected, so that neither the signal nor its segments need be held whole.
// `found` answering false ends the pass with its own failure text. Answers the number of segments.
using SignalReader =
    std::function<std::expected<std::span<const float>, std::string>(std::size_t from, std::size_t count)>;
using SegmentSink = std::function<std::expected<void, std::string>(SpeechSegment&& segment)>;
std::expected<std::size_t, std::string> detect_speech_segments(std::size_t total, const SignalReader& read,
                                                               const VadProgress& progress, const SegmentSink& found,
                                                               const std::filesystem::path& model = vad_model_path());

}  // namespace audio::capture
