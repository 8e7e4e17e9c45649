/*
 * Pins the numbers of the log-mel features: frame count, window, filterbank, pre-emphasis and
 * rounding are each compared with worked values. The full path from samples to features is then
 * run on constant input, silence and a pure tone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "diarization_engine/sortformer_features.h"

namespace diarization_engine::sortformer {
namespace {

struct RowsCase {
  const char* name;
  std::size_t samples;
  std::size_t rows;
};
class FeatureRowsFor : public ::testing::TestWithParam<RowsCase> {};

TEST_P(FeatureRowsFor, CountsFramesFromTheSampleCount) {
  const std::vector<float> samples(GetParam().samples, 0.1f);
  auto features = log_mel_features(samples, model_filterbank());
  ASSERT_TRUE(features) << features.error();
  EXPECT_EQ(features->frames, GetParam().rows);
  EXPECT_EQ(features->values.size(), GetParam().rows * kMels);
}

// Rows are samples divided by 160, rounded down, plus one: 159 gives 1, 160 gives 2 and 16,000
// gives 101. Empty input still yields one row.
INSTANTIATE_TEST_SUITE_P(Features, FeatureRowsFor,
                         ::testing::Values(RowsCase{"none", 0, 1}, RowsCase{"below_a_hop", 159, 1},
                                           RowsCase{"one_hop", 160, 2}, RowsCase{"one_second", 16000, 101}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Features, SilenceIsTheLogGuardEverywhere) {
  const std::vector<float> silence(4000, 0.0f);
  auto features = log_mel_features(silence, model_filterbank());
  ASSERT_TRUE(features);
  // The guard is 2^-24, about 5.96e-08, and its natural logarithm is -16.6355. It keeps silence
  // from becoming minus infinity.
  for (float value : features->values) ASSERT_NEAR(value, -16.635532f, 1e-5f);
  EXPECT_FLOAT_EQ(features->values.front(), std::log(5.9604645e-08f));
}

TEST(Features, WindowIsRoundedHannInTheMiddle) {
  const auto window = analysis_window();
  ASSERT_EQ(window.size(), 512u);
  // The 400-point window sits in the middle of 512 points, which leaves 56 zeros on either side.
  for (std::size_t i = 0; i < 56; ++i) {
    EXPECT_EQ(window[i], 0.0f);
    EXPECT_EQ(window[511 - i], 0.0f);
  }
  EXPECT_EQ(window[56 + 0], 0.0f);
  EXPECT_EQ(window[56 + 399], 0.0f);
  EXPECT_EQ(window[56 + 199], 1.0f);
  EXPECT_EQ(window[56 + 200], 1.0f);
  // Hann gives about 0.50197 here. Steps between 0.5 and 1 are 1/256, so 128.504 steps round to
  // 129, which is 0.50390625.
  EXPECT_EQ(window[56 + 100], 0.50390625f);
  // A bfloat16 value keeps only the upper 16 bits of a float, so the lower half has to be zero.
  for (float w : window) EXPECT_EQ(std::bit_cast<std::uint32_t>(w) & 0xFFFFu, 0u);
}

TEST(Features, FilterbankBandsAreTrianglesWithinTheSpectrum) {
  const auto raw = create_mel_filterbank(512, 128, 16000);
  const auto rounded = model_filterbank();
  // One row per band and 512 / 2 + 1 = 257 bins per row, so band b and bin k sit at b * 257 + k.
  ASSERT_EQ(raw.size(), 128u * 257u);
  // Band 0 spans 0 .. 46.77 Hz: only bin 1 (31.25 Hz) falls inside.
  for (std::size_t k = 0; k < 257; ++k) {
    if (k == 1) continue;
    EXPECT_EQ(raw[k], 0.0f) << k;
  }
  EXPECT_NEAR(raw[1], 0.028377542f, 1e-9f);
  // Steps here are 2^-13, so the raw value is about 232.47 steps and rounds to 232.
  EXPECT_EQ(rounded[1], 0.0283203125f);
  for (std::size_t band = 0; band < 128; ++band) {
    EXPECT_EQ(rounded[band * 257 + 0], 0.0f) << band;
    EXPECT_EQ(rounded[band * 257 + 256], 0.0f) << band;
    for (std::size_t k = 0; k < 257; ++k) ASSERT_GE(rounded[band * 257 + k], 0.0f);
  }
}

TEST(Features, PreEmphasisReadsTheInputSamples) {
  const std::vector<float> in{1.0f, 1.0f, 1.0f};
  // Each output is the sample minus 0.97 times the previous input; the first passes unchanged.
  // Using the previous output instead would make the third value about 0.97.
  EXPECT_EQ(pre_emphasis(in), (std::vector<float>{1.0f, 0.029999971f, 0.029999971f}));
  EXPECT_TRUE(pre_emphasis({}).empty());
}

TEST(Features, RoundsToNearestEvenBfloat16) {
  EXPECT_EQ(round_bf16(1.0f), 1.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(round_bf16(std::bit_cast<float>(0x3F808000u))), 0x3F800000u);  // tie to even
  EXPECT_EQ(std::bit_cast<std::uint32_t>(round_bf16(std::bit_cast<float>(0x3F818000u))), 0x3F820000u);  // tie, up
  // One bit past the halfway point is no tie, so it rounds up even to an odd result.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(round_bf16(std::bit_cast<float>(0x3F808001u))), 0x3F810000u);
}

TEST(Features, ATonePutsItsEnergyInItsOwnBands) {
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 16000.0);
  auto features = log_mel_features(tone, model_filterbank());
  ASSERT_TRUE(features);
  // Row 50 of 101 lies in the middle of the second, away from the edges of the signal.
  const float* row = features->row(50);
  const auto loudest = std::max_element(row, row + kMels) - row;
  // 1000 Hz sits at mel 15 of 45.25 over 129 steps: band 41 or 42.
  EXPECT_GE(loudest, 40);
  EXPECT_LE(loudest, 43);
}

}  // namespace
}  // namespace diarization_engine::sortformer
