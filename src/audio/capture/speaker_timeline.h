#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace audio::capture {

struct SpeakerSpan {
  std::string speaker;
  double start_ms = 0.0;
  double end_ms = 0.0;
  bool operator==(const SpeakerSpan&) const = default;
};

inline constexpr double kTimelineKeepMs = 120000.0;  // two minutes of spans
inline constexpr double kMinTurnMs = 800.0;

// Which label held when, on the pipeline's media time (the summed length of its windows).
class SpeakerTimeline {
 public:
  explicit SpeakerTimeline(std::uint32_t sample_rate);

  void record_window(std::size_t samples, const std::string& label);
  // Moves media time on without a span (silence before anyone spoke).
  void advance(std::size_t samples);
  // Spans shorter than 800 ms fold into the turn before them (or, at the start, into the first turn).
  std::vector<SpeakerSpan> turns() const;
  std::optional<std::string> speaker_for(double start_ms, double end_ms) const;
  std::optional<std::string> nearest_speaker(double start_ms, double end_ms) const;

  double total_ms() const { return total_ms_; }
  const std::deque<SpeakerSpan>& spans() const { return spans_; }

 private:
  double window_ms(std::size_t samples) const;
  std::deque<SpeakerSpan> spans_;
  double total_ms_ = 0.0;
  std::uint32_t sample_rate_;
};

}  // namespace audio::capture
