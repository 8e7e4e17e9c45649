#pragma once

#include <vector>

namespace audio {

// A stretch of speech found by the voice-activity detector: 16 kHz mono samples and its place in time.
struct SpeechSegment {
  std::vector<float> samples;
  double start_timestamp_ms = 0;
  double end_timestamp_ms = 0;
  float confidence = 0;
};

}  // namespace audio
