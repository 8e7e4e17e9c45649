/*
 * Keeps a running record of which speaker label held when and answers who spoke in a given time
 * range. record_window() and advance() move the same clock, so they must be called in stream order
 * with every window counted once. Queries do not read the raw spans: they go through turns(),
 * which rebuilds the smoothed list on each call.
 */
#include "audio/capture/speaker_timeline.h"

#include <algorithm>
#include <utility>

namespace audio::capture {

// A rate of 0 becomes 1, so window_ms() never divides by zero.
SpeakerTimeline::SpeakerTimeline(std::uint32_t sample_rate) : sample_rate_(std::max<std::uint32_t>(sample_rate, 1)) {}

double SpeakerTimeline::window_ms(std::size_t samples) const {
  return static_cast<double>(samples) / sample_rate_ * 1000.0;
}

void SpeakerTimeline::advance(std::size_t samples) { total_ms_ += window_ms(samples); }

void SpeakerTimeline::record_window(std::size_t samples, const std::string& label) {
  const double start = total_ms_;
  const double end = start + window_ms(samples);
  total_ms_ = end;
  // The same label stretches the last span up to now, across any time advance() added in between.
  if (!spans_.empty() && spans_.back().speaker == label)
    spans_.back().end_ms = end;
  else
    spans_.push_back({label, start, end});
  while (!spans_.empty() && spans_.front().end_ms < total_ms_ - kTimelineKeepMs) spans_.pop_front();
}

std::vector<SpeakerSpan> SpeakerTimeline::turns() const {
  std::vector<SpeakerSpan> turns;
  std::optional<double> first_start;
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    const SpeakerSpan& span = spans_[i];
    const bool last = i + 1 == spans_.size();
    // The last span is exempt because it may still be growing. With A 0-2000, B 2000-2300 and A
    // 2300-5000, B is folded into the first A and the second A then joins it, giving one turn of
    // 0-5000.
    if (!last && span.end_ms - span.start_ms < kMinTurnMs) {
      if (!turns.empty())
        turns.back().end_ms = span.end_ms;
      else if (!first_start)
        first_start = span.start_ms;
      continue;
    }
    if (!turns.empty() && turns.back().speaker == span.speaker) {
      turns.back().end_ms = span.end_ms;
    } else {
      const double start = turns.empty() && first_start ? *first_start : span.start_ms;
      turns.push_back({span.speaker, start, span.end_ms});
    }
  }
  return turns;
}

std::optional<std::string> SpeakerTimeline::speaker_for(double start_ms, double end_ms) const {
  if (end_ms <= start_ms) return std::nullopt;
  std::vector<std::pair<std::string, double>> totals;
  for (const SpeakerSpan& turn : turns()) {
    const double overlap = std::min(turn.end_ms, end_ms) - std::max(turn.start_ms, start_ms);
    if (overlap <= 0) continue;
    // Overlap adds up per speaker, not per turn: A with 1000 and 500 ms beats B with 1200. On a
    // tie the speaker met first wins.
    auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == turn.speaker; });
    if (it == totals.end())
      totals.emplace_back(turn.speaker, overlap);
    else
      it->second += overlap;
  }
  const std::pair<std::string, double>* best = nullptr;
  for (const auto& total : totals)
    if (!best || total.second > best->second) best = &total;
  if (!best) return std::nullopt;
  return best->first;
}

std::optional<std::string> SpeakerTimeline::nearest_speaker(double start_ms, double end_ms) const {
  std::optional<std::string> speaker;
  double best_gap = 0.0;
  for (const SpeakerSpan& turn : turns()) {
    double gap;
    if (start_ms >= turn.end_ms)
      gap = start_ms - turn.end_ms;
    else if (end_ms <= turn.start_ms)
      gap = turn.start_ms - end_ms;
    else
      continue;
    // A turn that touches the range has a gap of 0; of two equally near turns the earlier one
    // stays.
    if (!speaker || gap < best_gap) {
      speaker = turn.speaker;
      best_gap = gap;
    }
  }
  return speaker;
}

}  // namespace audio::capture
