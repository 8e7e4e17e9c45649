/*
 * Checks how a matrix of speaker probabilities, one row per 160-sample frame, becomes a sorted
 * list of speaker turns in samples. Small builders write turns into a silent matrix and pair it
 * with a configuration and the expected segments; the parameterised test then compares the whole
 * list, order included. Most configurations switch smoothing off, and some also the minimum length
 * and merging, so that a case isolates one rule. Separate tests cover rounding and padding.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diarization_engine/sortformer_post.h"

namespace diarization_engine::sortformer {
namespace {

// Frames × 8 with speaker `s` set to `values`, the others silent.
Probabilities column(std::size_t s, const std::vector<float>& values) {
  Probabilities p{values.size(), kSpeakers, std::vector<float>(values.size() * kSpeakers, 0.0f)};
  for (std::size_t f = 0; f < values.size(); ++f) p.values[f * kSpeakers + s] = values[f];
  return p;
}
void set_turn(Probabilities& p, std::size_t s, std::size_t from, std::size_t to, float value = 0.9f) {
  for (std::size_t f = from; f < to; ++f) p.values[f * kSpeakers + s] = value;
}
Probabilities silent(std::size_t frames) { return column(0, std::vector<float>(frames, 0.0f)); }

// A window of one frame leaves the probabilities as they are, so frame numbers in a case map
// straight to the expected samples.
SortformerPostConfig no_median() {
  SortformerPostConfig c;
  c.median_window = 1;
  return c;
}
SortformerPostConfig no_minimum() {
  SortformerPostConfig c = no_median();
  c.min_segment_s = 0.0f;
  c.merge_gap_s = 0.0f;
  return c;
}

// `total` is the audio length in samples, given apart from the frame count so that the audio can
// end before the matrix does. `name` becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct PostCase {
  const char* name;
  SortformerPostConfig config;
  Probabilities probabilities;
  std::uint64_t total;
  std::vector<SpeakerSegment> expected;
};
class PostProcess : public ::testing::TestWithParam<PostCase> {};

TEST_P(PostProcess, TurnsProbabilitiesIntoTurns) {
  const auto& c = GetParam();
  EXPECT_EQ(post_process(c.config, c.probabilities, c.total), c.expected);
}

PostCase merged_pause() {
  auto p = silent(500);
  set_turn(p, 0, 100, 250);
  set_turn(p, 0, 300, 400);
  return {"pause_of_8000_samples_closes", no_median(), p, 100000, {{16000, 64000, 0}}};
}
PostCase kept_pause() {
  auto p = silent(500);
  set_turn(p, 0, 100, 250);
  set_turn(p, 0, 360, 400);
  return {"pause_of_17600_samples_stays", no_median(), p, 100000, {{16000, 40000, 0}, {57600, 64000, 0}}};
}
PostCase to_last_frame() {
  auto p = silent(1001);  // 10 s of audio: T = 1001
  // Frame 1001 would end the turn at sample 160160, past the 160000 samples of audio.
  set_turn(p, 2, 900, 1001);
  return {"turn_to_the_last_frame_is_clamped", no_median(), p, 160000, {{144000, 160000, 2}}};
}
PostCase spike() {
  auto p = silent(40);
  set_turn(p, 0, 20, 21);
  SortformerPostConfig c;
  // With no minimum length, only the smoothing can remove the spike.
  c.min_segment_s = 0.0f;
  return {"single_frame_spike_is_smoothed_away", c, p, 6400, {}};
}
PostCase edge_median() {
  // Window at frame 0 holds frames 0..5: three highs of six, sorted position 3 is high.
  auto p = silent(40);
  // At frame 1 the window grows to 0..6, three highs of seven, so position 3 is low and the turn
  // ends at sample 160.
  set_turn(p, 0, 0, 3);
  SortformerPostConfig c;
  c.min_segment_s = 0.0f;
  return {"edge_window_takes_the_upper_middle", c, p, 6400, {{0, 160, 0}}};
}
PostCase same_start() {
  auto p = silent(300);
  set_turn(p, 3, 100, 250);
  set_turn(p, 1, 100, 200);
  return {"same_start_in_speaker_order", no_median(), p, 100000, {{16000, 32000, 1}, {16000, 40000, 3}}};
}
PostCase starts_past_end() {
  auto p = silent(300);
  set_turn(p, 0, 200, 300);
  return {"turn_past_the_total_is_removed", no_median(), p, 30000, {}};
}
PostCase short_after_clamp() {
  auto p = silent(300);
  // The turn runs from 16000 to 48000; cutting it at 16500 leaves 500 samples, about 31 ms, which
  // stay in the result.
  set_turn(p, 0, 100, 300);
  return {"clamp_may_leave_a_short_turn", no_median(), p, 16500, {{16000, 16500, 0}}};
}

// In the hysteresis cases 0.4 starts the turn at frame 1, 0.25 lies between offset and onset and
// keeps it open, and 0.1 ends it at frame 3: samples 160 to 480.
INSTANTIATE_TEST_SUITE_P(
    Sortformer, PostProcess,
    ::testing::Values(
        PostCase{"hysteresis_turn_too_short", no_median(), column(0, {0.0f, 0.4f, 0.25f, 0.1f}), 640, {}},
        PostCase{"hysteresis_turn_without_minimum",
                 no_minimum(),
                 column(0, {0.0f, 0.4f, 0.25f, 0.1f}),
                 640,
                 {{160, 480, 0}}},
        PostCase{"exactly_onset_starts_nothing", no_minimum(), column(0, {0.3f, 0.3f, 0.3f}), 480, {}},
        PostCase{"exactly_offset_ends_nothing", no_minimum(), column(0, {0.9f, 0.2f, 0.2f}), 480, {{0, 480, 0}}},
        PostCase{"empty_matrix", SortformerPostConfig{}, Probabilities{0, kSpeakers, {}}, 0, {}}, merged_pause(),
        kept_pause(), to_last_frame(), spike(), edge_median(), same_start(), starts_past_end(), short_after_clamp()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PostProcess, FrameToSampleIsComputedInSinglePrecision) {
  // The exact product is 8193280; the expected value is one more because of float rounding.
  EXPECT_EQ(frame_to_sample(51'208), 8'193'281u);
  EXPECT_EQ(frame_to_sample(100), 16000u);
  for (std::size_t f = 0; f <= 360'001; f += 997) {
    const auto exact = static_cast<std::int64_t>(f * 160);
    EXPECT_LE(std::abs(static_cast<std::int64_t>(frame_to_sample(f)) - exact), 4) << f;
  }
}

TEST(PostProcess, PaddingMovesTurnsAndJoinsTouchingOnes) {
  SortformerPostConfig c = no_median();
  c.merge_gap_s = 0.0f;
  c.start_pad_s = 0.05f;
  c.end_pad_s = 0.05f;
  auto p = silent(400);
  set_turn(p, 0, 100, 200);
  // The turns end at 32000 and start again at 33600; with 800 samples of padding each they meet at
  // 32800.
  set_turn(p, 0, 210, 300);
  // Pads of 800 samples each way make the two turns touch; the gap raised to 1 joins them.
  EXPECT_EQ(post_process(c, p, 100000), (std::vector<SpeakerSegment>{{15200, 48800, 0}}));
}

}  // namespace
}  // namespace diarization_engine::sortformer
