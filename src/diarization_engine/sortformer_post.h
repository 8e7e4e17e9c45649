#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Speaker probabilities per 10 ms frame into speaker turns: running median, hysteresis, shortest turn,
// pause closing, ordered by time. Turns of different speakers may overlap.
namespace diarization_engine::sortformer {

inline constexpr std::size_t kSpeakers = 8;

struct SortformerPostConfig {
  unsigned median_window = 11;  // 0 or 1: no median
  float onset_threshold = 0.3f;
  float offset_threshold = 0.2f;
  float start_pad_s = 0.0f;
  float end_pad_s = 0.0f;
  float min_segment_s = 0.1f;
  float merge_gap_s = 1.0f;
};

// One speaker turn in samples at 16 kHz; `end` is exclusive.
struct SpeakerSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t speaker = 0;
  bool operator==(const SpeakerSegment&) const = default;
};

// Rows of at least 8 columns, row-major (`columns` per row); only the first 8 are read.
struct Probabilities {
  std::size_t frames = 0;
  std::size_t columns = kSpeakers;
  std::vector<float> values;
  float at(std::size_t frame, std::size_t speaker) const { return values[frame * columns + speaker]; }
};

// The sample position of a 10 ms frame, computed the model's way in 32-bit floats.
std::uint64_t frame_to_sample(std::size_t frame);

std::vector<SpeakerSegment> post_process(const SortformerPostConfig& config, Probabilities probabilities,
                                         std::uint64_t total_samples);

}  // namespace diarization_engine::sortformer
