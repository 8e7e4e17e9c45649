#pragma once

#include <string>
#include <vector>

#include "audio/capture/speaker_timeline.h"
#include "audio/speech_segment.h"

// Splits a speech segment where the speaker timeline shows a lasting change and labels every piece.
namespace audio::capture {

inline constexpr double kMinCutSpacingMs = 800.0;
inline constexpr std::size_t kMinPieceSamples = 800;  // 50 ms at 16 kHz

struct LabelledPiece {
  SpeechSegment segment;
  std::string speaker;
};

// The speaker with most overlap, else the nearest turn's, else the current speaker.
std::string label_for(const SpeakerTimeline& timeline, const std::string& current_speaker, double start_ms,
                      double end_ms);

// Pieces in time order; pieces of a split segment shorter than 50 ms are dropped.
std::vector<LabelledPiece> split_by_speaker(SpeechSegment segment, const SpeakerTimeline& timeline,
                                            const std::string& current_speaker);

}  // namespace audio::capture
