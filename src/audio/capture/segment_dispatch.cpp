/*
 * Turns one speech segment into pieces that each carry one speaker label. split_by_speaker() takes
 * cut times from the starts of the timeline's turns, slices the samples at those times, then asks
 * label_for() about each piece's own time range. Times are in milliseconds and samples run at 16
 * per millisecond, so the first sample must lie at the segment's start time for a cut to land
 * where the speaker changes.
 */
#include "audio/capture/segment_dispatch.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace audio::capture {
namespace {
constexpr std::string_view kTarget = "app_lib::audio::pipeline";
}  // namespace

std::string label_for(const SpeakerTimeline& timeline, const std::string& current_speaker, double start_ms,
                      double end_ms) {
  if (auto speaker = timeline.speaker_for(start_ms, end_ms)) return *speaker;
  if (auto speaker = timeline.nearest_speaker(start_ms, end_ms)) return *speaker;
  return current_speaker;
}

std::vector<LabelledPiece> split_by_speaker(SpeechSegment segment, const SpeakerTimeline& timeline,
                                            const std::string& current_speaker) {
  const double s = segment.start_timestamp_ms;
  const double e = segment.end_timestamp_ms;
  std::vector<double> cuts;
  if (s < e) {
    std::vector<double> candidates;
    for (const SpeakerSpan& turn : timeline.turns())
      if (turn.start_ms > s && turn.start_ms < e) candidates.push_back(turn.start_ms);
    std::sort(candidates.begin(), candidates.end());
    double previous = s;
    for (double t : candidates) {
      // Works from left to right, which is why the candidates are sorted. In a segment of 0 to
      // 3000 ms with turns starting at 500, 1000, 1500 and 2500, the one cut is at 1000: 500 is
      // too near the start, 1500 too near 1000, and 2500 leaves 500 ms.
      if (t - previous >= kMinCutSpacingMs && e - t >= kMinCutSpacingMs) {
        cuts.push_back(t);
        previous = t;
      }
    }
  }
  std::vector<LabelledPiece> pieces;
  if (cuts.empty()) {
    std::string speaker = label_for(timeline, current_speaker, s, e);
    pieces.push_back({std::move(segment), std::move(speaker)});
    return pieces;
  }

  std::vector<SpeechSegment> cut;
  double q = s;
  std::size_t taken = 0;
  const std::vector<float>& samples = segment.samples;
  for (double t : cuts) {
    const auto index = static_cast<std::size_t>(std::llround((t - q) * 16.0));
    if (index == 0) continue;
    // Fewer samples than the timestamps promise: cutting stops, and what remains becomes one last
    // piece from q to e.
    if (index >= samples.size() - taken) break;
    cut.push_back({{samples.begin() + taken, samples.begin() + taken + index}, q, t, segment.confidence});
    taken += index;
    q = t;
  }
  if (taken < samples.size()) cut.push_back({{samples.begin() + taken, samples.end()}, q, e, segment.confidence});

  for (SpeechSegment& piece : cut) {
    // A segment without cuts has returned above, so it is kept however short it is.
    if (piece.samples.size() < kMinPieceSamples) {
      core::log::debug(kTarget, "⏭️ Dropping short split segment: {:.1f}ms ({} samples < 800)",
                       piece.end_timestamp_ms - piece.start_timestamp_ms, piece.samples.size());
      continue;
    }
    std::string speaker = label_for(timeline, current_speaker, piece.start_timestamp_ms, piece.end_timestamp_ms);
    pieces.push_back({std::move(piece), std::move(speaker)});
  }
  return pieces;
}

}  // namespace audio::capture
