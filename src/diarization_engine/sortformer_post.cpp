/*
 * Turns each speaker's column of probabilities into turns counted in samples, then lists the turns
 * of all speakers by start. Every column goes through the same steps on its own: median, two
 * thresholds, padding, removal of short turns, closing of pauses. The order matters, since short
 * turns go before pauses are closed, and a row of brief blips therefore cannot add up to one long
 * turn. Ends are cut to the length of the recording last.
 */
#include "diarization_engine/sortformer_post.h"

#include <algorithm>
#include <cmath>

namespace diarization_engine::sortformer {
namespace {

constexpr float kRate = 16000.0f;

std::uint64_t seconds_truncated(float seconds) {
  const float samples = seconds * kRate;
  // The comparison also sends negative and NaN settings to 0, which a direct cast to an unsigned
  // type would not handle.
  return samples > 0.0f ? static_cast<std::uint64_t>(samples) : 0;
}

std::uint64_t seconds_rounded(float seconds) {
  const float samples = std::round(seconds * kRate);
  return samples > 0.0f ? static_cast<std::uint64_t>(samples) : 0;
}

Probabilities median_filter(const Probabilities& in, unsigned window) {
  Probabilities out = in;
  // Window 11 reaches 5 frames each way; 10 does the same, as the centre is always added. At the
  // edges the window shrinks: frame 0 sees 6 values and takes the upper of the middle two. The
  // input must have at least one frame, or frames - 1 below would wrap.
  const std::size_t half = window / 2;
  std::vector<float> values;
  for (std::size_t s = 0; s < kSpeakers; ++s) {
    for (std::size_t i = 0; i < in.frames; ++i) {
      const std::size_t from = i >= half ? i - half : 0;
      const std::size_t to = std::min(in.frames - 1, i + half);
      values.clear();
      for (std::size_t f = from; f <= to; ++f) values.push_back(in.at(f, s));
      std::sort(values.begin(), values.end());
      out.values[i * out.columns + s] = values[values.size() / 2];
    }
  }
  return out;
}

}  // namespace

std::uint64_t frame_to_sample(std::size_t frame) {
  const float samples = std::round(static_cast<float>(frame) * 0.01f * kRate);
  return samples > 0.0f ? static_cast<std::uint64_t>(samples) : 0;
}

std::vector<SpeakerSegment> post_process(const SortformerPostConfig& config, Probabilities probabilities,
                                         std::uint64_t total_samples) {
  const std::uint64_t start_pad = seconds_truncated(config.start_pad_s);
  const std::uint64_t end_pad = seconds_truncated(config.end_pad_s);
  const std::uint64_t min_length = seconds_rounded(config.min_segment_s);
  std::uint64_t merge_gap = seconds_rounded(config.merge_gap_s);
  // The gap test below is strict, so with a merge gap of 0 padded turns that touch or overlap
  // would stay apart; 1 is the smallest value that joins them.
  if (start_pad + end_pad != 0) merge_gap = std::max<std::uint64_t>(merge_gap, 1);

  if (config.median_window > 1 && probabilities.frames > 0)
    probabilities = median_filter(probabilities, config.median_window);

  std::vector<SpeakerSegment> result;
  const std::size_t frames = probabilities.frames;
  for (std::size_t s = 0; s < kSpeakers; ++s) {
    std::vector<std::pair<std::size_t, std::size_t>> turns;
    bool active = false;
    std::size_t began = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      const float p = probabilities.at(f, s);
      // A probability between the two thresholds changes nothing. With 0.3 and 0.2, the values
      // 0.35, 0.25, 0.15 start a turn, hold it, and end it at the third frame, which is no longer
      // part of it.
      if (!active && p > config.onset_threshold) {
        active = true;
        began = f;
      } else if (active && p < config.offset_threshold) {
        active = false;
        turns.emplace_back(began, f);
      }
    }
    if (active) turns.emplace_back(began, frames);

    std::vector<SpeakerSegment> kept;
    for (const auto& [a, b] : turns) {
      const std::uint64_t at = frame_to_sample(a);
      const std::uint64_t start = at > start_pad ? at - start_pad : 0;
      const std::uint64_t end = frame_to_sample(b) + end_pad;
      // The padding counts towards the shortest length. With the defaults 10 frames make 1600
      // samples and stay, 9 make 1440 and go.
      if (start < end && end - start >= min_length) kept.push_back({start, end, s});
    }
    if (merge_gap > 0 && kept.size() >= 2) {
      std::vector<SpeakerSegment> merged{kept.front()};
      for (std::size_t k = 1; k < kept.size(); ++k) {
        SpeakerSegment& current = merged.back();
        const std::uint64_t gap = kept[k].start > current.end ? kept[k].start - current.end : 0;
        // With the default of 16000 samples a pause of 99 frames is closed and one of 100 stays.
        // The larger end is kept because a padded turn may lie inside the one before it.
        if (gap < merge_gap) {
          current.end = std::max(current.end, kept[k].end);
        } else {
          merged.push_back(kept[k]);
        }
      }
      kept = std::move(merged);
    }
    result.insert(result.end(), kept.begin(), kept.end());
  }

  std::stable_sort(result.begin(), result.end(), [](const SpeakerSegment& a, const SpeakerSegment& b) {
    return a.start != b.start ? a.start < b.start : a.speaker < b.speaker;
  });
  // A turn ending at frame 11 reaches sample 1760 and is cut to 1600 if the recording stops there;
  // one that starts at or after the end becomes empty and is erased.
  for (auto& segment : result) segment.end = std::min(segment.end, total_samples);
  std::erase_if(result, [](const SpeakerSegment& segment) { return segment.start >= segment.end; });
  return result;
}

}  // namespace diarization_engine::sortformer
