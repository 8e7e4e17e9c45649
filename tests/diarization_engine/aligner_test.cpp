/*
 * Runs two table-driven suites against the code that puts speaker names on transcript rows and
 * picks a meeting's audio file. The first hands rows, speaker turns and two name lists to
 * plan_speaker_labels and compares the whole returned list of changes. The second fills a
 * temporary folder with tiny files, asks find_meeting_audio for its choice and removes the folder
 * again. The suites share no state, and a new rule is covered by adding a case to a table.
 */
#include <gtest/gtest.h>

#include "audio/diarization/diarization_aligner.h"

namespace audio::diarization {
namespace {

using Turns = std::vector<diarization_engine::DiarizationSegment>;
using Changes = std::vector<LabelChange>;

// The default speaker "Remote" marks a row the planner may relabel, so a case names a speaker only
// when that matters.
TranscriptRow row(const char* id, std::optional<double> start, std::optional<double> end,
                  std::optional<std::string> speaker = "Remote") {
  return {id, start, end, std::move(speaker)};
}

struct PlanCase {
  const char* name;
  std::vector<TranscriptRow> rows;
  // Each turn is start, end and a zero-based speaker index, so index 2 comes out as "Speaker C".
  Turns turns;
  std::vector<std::string> participants;
  std::vector<std::string> confirmed;
  // Holds only the rows that change, in row order; a row that must keep its label is simply
  // absent.
  Changes expected;
};
class PlanSpeakerLabels : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanSpeakerLabels, PlansTheLabels) {
  const auto& c = GetParam();
  EXPECT_EQ(plan_speaker_labels(c.rows, c.turns, c.participants, c.confirmed), c.expected);
}

// A row takes a turn's speaker once the overlap reaches 0.3 of the row's length. For a row from 0
// to 2, a turn from 1.4 covers 0.6 / 2 = 0.3 and relabels it, while one from 1.41 covers 0.295 and
// does not. Letters stop at Z, so indexes 25 and 40 share it. A sole participant not yet confirmed
// names every remote row when one speaker was heard, even rows outside any turn or without times.
INSTANTIATE_TEST_SUITE_P(
    Aligner, PlanSpeakerLabels,
    ::testing::Values(
        PlanCase{"no_turns_no_changes", {row("a", 0, 2)}, {}, {"Ada"}, {}, {}},
        PlanCase{"you_is_kept", {row("a", 0, 2, "You")}, {{0, 10, 0}}, {}, {}, {}},
        PlanCase{"missing_or_empty_times", {row("a", std::nullopt, 2), row("b", 3, 3)}, {{0, 10, 0}}, {}, {}, {}},
        PlanCase{"ratio_0_3_relabels", {row("a", 0, 2)}, {{1.4f, 5, 1}}, {}, {}, {{"a", "Speaker B"}}},
        PlanCase{"ratio_below_0_3_does_not", {row("a", 0, 2)}, {{1.41f, 5, 1}}, {}, {}, {}},
        PlanCase{
            "tie_goes_to_the_earlier_turn", {row("a", 0, 2)}, {{0, 1, 2}, {1, 2, 0}}, {}, {}, {{"a", "Speaker C"}}},
        PlanCase{"generic_letters",
                 {row("a", 0, 1), row("b", 1, 2), row("c", 2, 3)},
                 {{0, 1, 3}, {1, 2, 25}, {2, 3, 40}},
                 {},
                 {},
                 {{"a", "Speaker D"}, {"b", "Speaker Z"}, {"c", "Speaker Z"}}},
        PlanCase{"one_participant_one_speaker",
                 {row("a", 0, 2), row("b", 20, 22), row("c", 0, 2, "You"), row("d", std::nullopt, std::nullopt)},
                 {{0, 5, 2}},
                 {"Ada"},
                 {},
                 {{"a", "Ada"}, {"b", "Ada"}, {"d", "Ada"}}},
        PlanCase{"participant_already_confirmed",
                 {row("a", 0, 2), row("b", 20, 22)},
                 {{0, 5, 2}},
                 {"Ada"},
                 {"Ada"},
                 {{"a", "Speaker C"}}},
        PlanCase{"two_participants_generic", {row("a", 0, 2)}, {{0, 5, 0}}, {"Ada", "Bo"}, {}, {{"a", "Speaker A"}}},
        PlanCase{"confirmed_label_untouched",
                 {row("a", 0, 2, "Grace"), row("b", 2, 4)},
                 {{0, 5, 0}},
                 {"Ada"},
                 {"Grace"},
                 {{"b", "Ada"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audio::diarization

#include <fstream>

#include "audio/diarization/meeting_diarization.h"

namespace audio::diarization {
namespace {

struct AudioCase {
  const char* name;
  std::vector<std::string> files;
  std::string found;  // empty: none
};
class MeetingAudio : public ::testing::TestWithParam<AudioCase> {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The process id and case name keep parallel runs out of each other's folders.
  std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                  ("pvln-meeting-audio-" + std::to_string(::getpid()) + "-" + GetParam().name);
};

TEST_P(MeetingAudio, PrefersTheRecordingsThenWhatAnImportLeft) {
  std::filesystem::create_directories(folder_);
  // The stream is a temporary, so each file is written and closed before the search starts. One
  // byte is enough because the choice goes by file name.
  for (const auto& file : GetParam().files) std::ofstream(folder_ / file) << "x";
  auto found = find_meeting_audio(folder_);
  // The ASSERT forms end the test before error() or the value is read from a result that does not
  // hold it.
  if (GetParam().found.empty()) {
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "No audio file found in meeting folder");
  } else {
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, folder_ / GetParam().found);
  }
}

// The files are listed out of preference order on purpose in several cases, so taking the first
// one would fail. talk.FLAC shows that an unknown stem is accepted and that the extension is
// matched without regard to case.
INSTANTIATE_TEST_SUITE_P(Run, MeetingAudio,
                         ::testing::Values(AudioCase{"system_audio_first",
                                                     {"audio.wav", "audio_system.wav", "audio.mp4"},
                                                     "audio_system.wav"},
                                           AudioCase{"wav_before_mp4", {"audio.mp4", "audio.wav"}, "audio.wav"},
                                           AudioCase{"imported_m4a", {"transcripts.json", "audio.m4a"}, "audio.m4a"},
                                           AudioCase{
                                               "imported_mp3_before_flac", {"audio.flac", "audio.mp3"}, "audio.mp3"},
                                           AudioCase{"any_import_format", {"metadata.json", "talk.FLAC"}, "talk.FLAC"},
                                           AudioCase{"none", {"transcripts.json", "notes.txt"}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audio::diarization
