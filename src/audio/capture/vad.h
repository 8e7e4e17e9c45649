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
  // A 16 kHz processor that takes its windows' probabilities from `given` instead of running the model.
  static ContinuousVadProcessor with_probabilities(std::uint32_t redemption_ms, WindowProbabilities given);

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
// `from` on, `count` of them, or fewer when it cannot, in `buffer` or in memory of its own; it is called from
// several threads at once, each with a buffer of its own), each segment handed to `found` as soon as it is
// complete instead of being collected, so that neither the signal nor its segments need be held whole.
// `found` answering false ends the pass with its own failure text. Answers the number of segments.
using SignalReader = std::function<std::expected<std::span<const float>, std::string>(
    std::size_t from, std::size_t count, std::vector<float>& buffer)>;
using SegmentSink = std::function<std::expected<void, std::string>(SpeechSegment&& segment)>;

// A long signal's model runs are shared out in parts side by side. Each part runs the model from a fresh
// state at its own start and on past its end, until its probabilities agree with the next part's (same side
// of both thresholds and within `agreement`) for `agreeing_windows` windows in a row: from there the next
// part's run is the one followed, so nothing is cut or doubled at a seam and the windows before a handover
// are those of the run begun before the seam. A part that never agrees goes on through the next one, which
// is then not used. One thread follows the chosen runs in order and cuts the segments as a single pass does.
struct VadParts {
  unsigned workers = 0;                // at most this many parts; 0: the processors this process may use, up to 8
  std::size_t min_part = 9'600'000;    // samples (10 min): a shorter signal, or part, is not worth a seam
  float agreement = 0.01f;
  std::size_t agreeing_windows = 300;  // 9.6 s
};
// What a pass did with its parts, for its log line and for tests.
struct VadPartsReport {
  std::size_t parts = 1;
  std::size_t handovers = 0;        // seams where the next part's run took over
  std::size_t overlap_windows = 0;  // windows run twice: past a part's end until it agreed, or through a part
};
std::expected<std::size_t, std::string> detect_speech_segments(std::size_t total, const SignalReader& read,
                                                               const VadProgress& progress, const SegmentSink& found,
                                                               const std::filesystem::path& model = vad_model_path(),
                                                               const VadParts& parts = {},
                                                               VadPartsReport* report = nullptr);

}  // namespace audio::capture
