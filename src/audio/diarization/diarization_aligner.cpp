/*
 * Decides which transcript rows get which speaker label by comparing their times with the diarized
 * turns, and returns the changes without storing them. plan_speaker_labels filters out confirmed
 * rows, works out whether a speaker can be given a participant's name, and leaves the matching to
 * align_diarization_to_transcripts.
 */
#include "audio/diarization/diarization_aligner.h"

#include <algorithm>
#include <set>

namespace audio::diarization {
namespace {

std::string generic_label(std::uint32_t index) {
  return std::string("Speaker ") + static_cast<char>(index <= 24 ? 'A' + index : 'Z');
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<LabelChange> align_diarization_to_transcripts(
    const std::vector<TranscriptRow>& rows, const std::vector<diarization_engine::DiarizationSegment>& turns,
    const std::vector<std::optional<std::string>>& label_names) {
  std::vector<LabelChange> changes;
  if (turns.empty()) return changes;
  for (const auto& row : rows) {
    // A row without a speaker does not equal "You", so unlabelled rows are matched too.
    if (row.speaker == "You") continue;
    if (!row.audio_start_time || !row.audio_end_time || *row.audio_end_time <= *row.audio_start_time) continue;
    const double start = *row.audio_start_time, end = *row.audio_end_time;
    const diarization_engine::DiarizationSegment* best = nullptr;
    double best_overlap = 0.0;
    for (const auto& turn : turns) {
      // For a row from 10 to 14, a turn from 8 to 11 overlaps by 1 and one from 11 to 13 by 2; the
      // second wins with a ratio of 2 / 4 = 0.5.
      const double overlap = std::max(
          0.0, std::min(end, static_cast<double>(turn.end)) - std::max(start, static_cast<double>(turn.start)));
      if (overlap > best_overlap) {
        best_overlap = overlap;
        best = &turn;
      }
    }
    // The floor of 0.001 keeps the divisor from getting tiny for very short rows.
    const double ratio = best_overlap / std::max(end - start, 0.001);
    if (!best || ratio < 0.3) continue;
    const std::uint32_t index = best->speaker;
    const bool named = index < label_names.size() && label_names[index].has_value();
    changes.emplace_back(row.id, named ? *label_names[index] : generic_label(index));
  }
  return changes;
}

std::vector<LabelChange> plan_speaker_labels(const std::vector<TranscriptRow>& rows,
                                             const std::vector<diarization_engine::DiarizationSegment>& turns,
                                             const std::vector<std::string>& participants,
                                             const std::vector<std::string>& confirmed_speakers) {
  std::vector<TranscriptRow> candidates;
  for (const auto& row : rows) {
    if (row.speaker && contains(confirmed_speakers, *row.speaker)) continue;
    candidates.push_back(row);
  }
  std::set<std::uint32_t> speakers;
  for (const auto& turn : turns) speakers.insert(turn.speaker);

  std::vector<std::optional<std::string>> label_names;
  std::optional<std::string> named;
  if (!turns.empty() && participants.size() == 1 && speakers.size() == 1 &&
      !contains(confirmed_speakers, participants[0])) {
    const std::uint32_t index = *speakers.begin();
    // Sized to reach the speaker's index: for speaker 2 it has three slots, with only the last one
    // named.
    label_names.assign(index + 1, std::nullopt);
    label_names[index] = participants[0];
    named = participants[0];
  }
  auto changes = align_diarization_to_transcripts(candidates, turns, label_names);
  if (named) {
    // Rows the alignment has already labelled are skipped below, so no second change is added for
    // them.
    std::set<std::string> changed;
    for (const auto& change : changes) changed.insert(change.first);
    for (const auto& row : candidates) {
      // Catches "Remote" rows that no turn covers well enough or that have no usable times.
      if (row.speaker == "Remote" && !changed.contains(row.id)) changes.emplace_back(row.id, *named);
    }
  }
  return changes;
}

}  // namespace audio::diarization
