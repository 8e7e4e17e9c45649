#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diarization_engine/types.h"

// Carries speaker turns over to a meeting's transcript segments: who gets which label.
namespace audio::diarization {

struct TranscriptRow {
  std::string id;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<std::string> speaker;
};

using LabelChange = std::pair<std::string, std::string>;  // (segment id, new label)

// The overlap assignment: each row not spoken locally ("You") and with a positive span takes the turn that
// overlaps it most (ties: the earlier turn) when it covers at least 0.3 of the row; its label is the name at
// the turn's speaker index, else Speaker A, B … (Z from index 25 on).
std::vector<LabelChange> align_diarization_to_transcripts(
    const std::vector<TranscriptRow>& rows, const std::vector<diarization_engine::DiarizationSegment>& turns,
    const std::vector<std::optional<std::string>>& label_names);

// The whole decision: rows whose label the user confirmed are left alone; one participant and one speaker
// found name that speaker, and every "Remote" row, after the participant.
std::vector<LabelChange> plan_speaker_labels(const std::vector<TranscriptRow>& rows,
                                             const std::vector<diarization_engine::DiarizationSegment>& turns,
                                             const std::vector<std::string>& participants,
                                             const std::vector<std::string>& confirmed_speakers);

}  // namespace audio::diarization
