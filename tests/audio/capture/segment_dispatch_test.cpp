/*
 * Runs split_by_speaker on one synthetic segment per case and compares the returned pieces, in
 * order, with a written list. Each case lays speaker windows end to end on a SpeakerTimeline and
 * builds a segment of constant samples over a chosen span. The cases cover turns inside the
 * segment and close to its edges, sample counts that disagree with the times, and a timeline that
 * is empty or ends before the segment.
 */
#include "audio/capture/segment_dispatch.h"

#include <gtest/gtest.h>

namespace audio::capture {
namespace {

struct Piece {
  double start;
  double end;
  std::size_t samples;
  std::string speaker;
  // Compares the times exactly, which works because the cases use whole milliseconds.
  bool operator==(const Piece&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Piece's namespace; a
// failed comparison then prints readable pieces.
void PrintTo(const Piece& p, std::ostream* os) {
  *os << p.speaker << " " << p.start << "-" << p.end << " (" << p.samples << ")";
}

struct DispatchCase {
  const char* name;
  std::vector<std::pair<std::string, double>> timeline;  // label, ms
  double start;
  double end;
  std::size_t samples;  // 0: as many as the duration implies
  std::vector<Piece> expected;
};
class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, CutsWhereTheSpeakerLastinglyChanges) {
  const auto& c = GetParam();
  SpeakerTimeline timeline(1000);
  for (const auto& [label, ms] : c.timeline) timeline.record_window(static_cast<std::size_t>(ms), label);
  // 16 samples per millisecond: 0 to 5000 ms gives 80000. A count set by the case lets the samples
  // fall short of the times.
  const std::size_t n = c.samples ? c.samples : static_cast<std::size_t>((c.end - c.start) * 16);
  SpeechSegment segment{std::vector<float>(n, 0.1f), c.start, c.end, 0.9f};
  std::vector<Piece> got;
  // With an empty timeline the third argument is the expected speaker.
  for (auto& piece : split_by_speaker(std::move(segment), timeline, "You")) {
    EXPECT_EQ(piece.segment.confidence, 0.9f);
    got.push_back({piece.segment.start_timestamp_ms, piece.segment.end_timestamp_ms, piece.segment.samples.size(),
                   piece.speaker});
  }
  EXPECT_EQ(got, c.expected);
}

// A turn 500 ms from either edge leaves the segment whole under the speaker who fills more of it,
// while one 800 ms in is cut, at sample 800 * 16 = 12800.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, Dispatch,
    ::testing::Values(
        DispatchCase{"cut_at_turn",
                     {{"You", 2000}, {"Remote", 3000}},
                     0,
                     5000,
                     0,
                     {{0, 2000, 32000, "You"}, {2000, 5000, 48000, "Remote"}}},
        DispatchCase{"cut_too_near_the_end", {{"You", 4500}, {"Remote", 1000}}, 0, 5000, 0, {{0, 5000, 80000, "You"}}},
        DispatchCase{"cut_too_near_the_start",
                     {{"You", 1500}, {"Remote", 4500}},
                     1000,
                     6000,
                     0,
                     {{1000, 6000, 80000, "Remote"}}},
        DispatchCase{"cut_exactly_800ms_in",
                     {{"You", 800}, {"Remote", 2000}},
                     0,
                     2800,
                     0,
                     {{0, 800, 12800, "You"}, {800, 2800, 32000, "Remote"}}},
        // Far fewer samples than 3 s: the piece after the cut has 200 samples (< 800) and is dropped.
        DispatchCase{"short_last_piece_dropped",
                     {{"You", 2000}, {"Remote", 3000}},
                     1000,
                     4000,
                     16200,
                     {{1000, 2000, 16000, "You"}}},
        DispatchCase{"cut_beyond_the_samples_ends_cutting",
                     {{"You", 2000}, {"Remote", 3000}},
                     0,
                     5000,
                     20000,
                     {{0, 5000, 20000, "Remote"}}},
        DispatchCase{"tiny_unsplit_segment_still_sent", {{"You", 2000}}, 100, 120, 300, {{100, 120, 300, "You"}}},
        DispatchCase{"no_turns_gives_the_current_speaker", {}, 0, 1000, 0, {{0, 1000, 16000, "You"}}},
        DispatchCase{
            "nearest_turn_when_none_overlaps", {{"Remote", 1000}}, 3000, 4000, 0, {{3000, 4000, 16000, "Remote"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audio::capture
