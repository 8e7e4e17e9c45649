/*
 * Checks down-mixing to mono and sample-rate conversion, both in one call and through the
 * persistent converter that live streams of chunks need. The one-call path is measured against
 * ideal tones and against soxr called directly; the persistent path is then measured against the
 * one-call path. An error in resample would therefore show up in several tests at once.
 */
#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <random>

#include "audio/capture/resampler.h"
#include "test_audio.h"

namespace audio::capture {
namespace {

struct MonoCase {
  const char* name;
  std::vector<float> input;
  std::uint16_t channels;
  std::vector<float> expected;
};
class DownMix : public ::testing::TestWithParam<MonoCase> {};

// A frame cut short at the end counts its absent channel as zero: the lone 0.5 in the stereo case
// gives (0.5 + 0) / 2 = 0.25. With four channels the sum is still divided by two, not four.
TEST_P(DownMix, AveragesTheFirstTwoChannels) {
  const auto out = audio_to_mono(GetParam().input, GetParam().channels);
  ASSERT_EQ(out.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], GetParam().expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Conversion, DownMix,
                         ::testing::Values(MonoCase{"stereo", {0.2f, 0.4f, 0.6f, 0.8f}, 2, {0.3f, 0.7f}},
                                           MonoCase{"four_channels_ignore_the_rest", {1, 1, 5, 5}, 4, {1.0f}},
                                           MonoCase{
                                               "trailing_partial_frame", {1, 1, 1, 1, 0.5f}, 2, {1.0f, 1.0f, 0.25f}},
                                           MonoCase{"mono_unchanged", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SettingsCase {
  const char* name;
  std::uint32_t from;
  std::uint32_t to;
  std::size_t sinc_length;
  bool cubic;
};
class ConverterChoice : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ConverterChoice, FollowsTheRatio) {
  const auto settings = converter_settings(static_cast<double>(GetParam().to) / GetParam().from);
  EXPECT_EQ(settings.sinc_length, GetParam().sinc_length);
  EXPECT_EQ(settings.cubic, GetParam().cubic);
}

INSTANTIATE_TEST_SUITE_P(Conversion, ConverterChoice,
                         ::testing::Values(SettingsCase{"up_16k_48k", 16000, 48000, 512, true},
                                           SettingsCase{"up_32k_48k", 32000, 48000, 384, true},
                                           SettingsCase{"up_44k1_48k", 44100, 48000, 256, false},
                                           SettingsCase{"down_96k_48k", 96000, 48000, 512, true},
                                           SettingsCase{"down_48k_16k", 48000, 16000, 512, true},
                                           SettingsCase{"down_22k05_16k", 22050, 16000, 384, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ToneCase {
  const char* name;
  std::uint32_t from;
  std::uint32_t to;
};
class ToneConversion : public ::testing::TestWithParam<ToneCase> {};

// A 1 kHz tone keeps its length, level and shape: the error against an ideal tone at the new rate,
// away from the edges where the filter rings in and out, is at least 60 dB down.
TEST_P(ToneConversion, KeepsLengthLevelAndShape) {
  const auto [name, from, to] = GetParam();
  const std::size_t seconds = 2;
  const auto input = test::sine(1000.0, from, from * seconds);
  auto out = resample(input, from, to);
  ASSERT_TRUE(out) << out.error();
  const double expected_length = static_cast<double>(to * seconds);
  // Half a percent allows 480 samples of 96000, or 160 of 32000.
  EXPECT_NEAR(static_cast<double>(out->size()), expected_length, expected_length * 0.005);

  const auto ideal = test::sine(1000.0, to, out->size());
  // A tenth of a second is dropped at each end.
  const std::size_t edge = to / 10;
  double signal = 0, noise = 0;
  for (std::size_t i = edge; i < out->size() - edge; ++i) {
    signal += double(ideal[i]) * ideal[i];
    noise += (double((*out)[i]) - ideal[i]) * ((*out)[i] - ideal[i]);
  }
  // 60 dB means the error holds at most a millionth of the tone's energy. A shift in time would
  // count as error too, so this also pins the output's alignment.
  EXPECT_GE(10.0 * std::log10(signal / noise), 60.0);
  // The same tenth of a second is cut from both ends of the input, hence the divisor less from /
  // 5. Both levels then cover the same stretch of sound despite the different rates.
  const double rms_in = std::sqrt(test::energy(input, from / 10, input.size() - from / 10) / (input.size() - from / 5));
  const double rms_out = std::sqrt(test::energy(*out, edge, out->size() - edge) / (out->size() - 2 * edge));
  EXPECT_NEAR(rms_out / rms_in, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Conversion, ToneConversion,
                         ::testing::Values(ToneCase{"up_44k1_48k", 44100, 48000},
                                           ToneCase{"down_48k_16k", 48000, 16000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Conversion, EmptyInputAndEqualRates) {
  auto empty = resample({}, 44100, 48000);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const std::vector<float> block{0.1f, 0.2f, -0.3f};
  auto same = resample(block, 48000, 48000);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, block);
  // A sample too few for one output sample (the last piece of a long file cut into minutes).
  auto none = resample(std::vector<float>{0.1f}, 48000, 16000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Starts longer than the result, since three samples at a third of the rate make one. Old
  // contents must be replaced, neither kept nor appended to.
  std::vector<float> reused{1.0f, 2.0f};
  ASSERT_TRUE(resample_into(block, 48000, 16000, reused));
  EXPECT_EQ(reused, *resample(block, 48000, 16000));
}

// The conversion as soxr makes it from the whole buffer in one call, with the settings the ratio picks:
// the golden output, to the bit, for every converter setting and for lengths around the pieces it is fed in.
TEST(Conversion, EqualsTheOneCallConversionToTheBit) {
  // The fixed seed gives the same noise on each run, so a mismatch can be reproduced.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
  for (auto [from, to] : {std::pair{48000u, 16000u},
                          {44100u, 16000u},
                          {22050u, 16000u},
                          {8000u, 16000u},
                          {12000u, 16000u},
                          {44100u, 48000u}}) {
    const ConverterSettings settings = converter_settings(static_cast<double>(to) / from);
    // Mirrors how the converter turns its settings into a soxr recipe: 512 means 28 bits, 384
    // means 24 and anything shorter 20. A change to that mapping or to the cutoff has to be made
    // here as well, or the comparison to the bit fails.
    soxr_quality_spec_t quality = soxr_quality_spec((settings.sinc_length >= 512   ? SOXR_28_BITQ
                                                     : settings.sinc_length >= 384 ? SOXR_24_BITQ
                                                                                   : SOXR_20_BITQ) |
                                                        SOXR_LINEAR_PHASE,
                                                    settings.cubic ? SOXR_COEF_INTERP_HIGH : SOXR_COEF_INTERP_LOW);
    quality.passband_end = kCutoff;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Covers an input of a few samples, one sample either side of 65536, and a length of four such
    // pieces plus 37857, which crosses several boundaries.
    for (std::size_t length : {3u, 65535u, 65536u, 65537u, 300001u}) {
      SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to) + ", " + std::to_string(length));
      std::vector<float> input(length);
      for (float& s : input) s = noise(rng);
      // Sized by rounding, for example 65537 / 3 = 21845.67 to 21846, then cut to the number of
      // samples soxr really wrote.
      std::vector<float> golden(static_cast<std::size_t>(std::llround(length * (static_cast<double>(to) / from))));
      std::size_t produced = 0;
      ASSERT_EQ(soxr_oneshot(from, to, 1, input.data(), length, nullptr, golden.data(), golden.size(), &produced, &io,
                             &quality, nullptr),
                nullptr);
      golden.resize(produced);
      auto out = resample(input, from, to);
      ASSERT_TRUE(out);
      EXPECT_TRUE(*out == golden);
    }
  }
}

TEST(Conversion, FallbackReturnsTheInputWhenConversionFails) {
  const std::vector<float> block{0.1f, 0.2f, -0.3f};
  // A rate of zero is an error from resample, while resample_audio hides the failure and hands the
  // block back as it was.
  EXPECT_FALSE(resample(block, 0, 48000));
  EXPECT_EQ(resample_audio(block, 0, 48000), block);
}

// A tone through the persistent converter in 512-frame chunks: every chunk gives its exact share of the
// output, and the joined output is the one-shot conversion of the whole tone behind the converter's lead of
// silence, sample for sample: the filter never restarts at a chunk boundary and nothing is lost or doubled.
struct StreamCase {
  const char* name;
  std::uint32_t from;
  std::uint32_t to;
};
class PersistentConverter : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PersistentConverter, GivesEachChunkItsShareOfOneContinuousConversion) {
  const auto [name, from, to] = GetParam();
  // The chunk size is fixed at creation, and process is then given exactly that many samples each
  // time.
  auto converter = StreamResampler::create(from, to, 512);
  ASSERT_TRUE(converter) << converter.error();
  const auto input = test::sine(1000.0, from, 512 * 200);
  std::vector<float> joined;
  for (std::size_t c = 0; c < 200; ++c) {
    auto out = converter->process(std::span(input).subspan(c * 512, 512));
    ASSERT_TRUE(out) << out.error();
    // The share is the difference of two running totals, each rounded down, so rounding never adds
    // up. From 44100 to 48000 a chunk is worth 557.28 samples: the totals 557, 1114, 1671 and 2229
    // give shares of 557, 557, 557 and 558. The product passes 32 bits by the last chunk, hence
    // the 64-bit type.
    const std::uint64_t share = (c + 1) * 512 * std::uint64_t{to} / from - c * 512 * std::uint64_t{to} / from;
    ASSERT_EQ(out->size(), share) << "chunk " << c;
    joined.insert(joined.end(), out->begin(), out->end());
  }
  const auto whole = resample(input, from, to);
  ASSERT_TRUE(whole);
  const std::size_t lead = converter->lead();
  // Keeps the comparison meaningful: at least three quarters of the output must lie behind the
  // silence.
  ASSERT_LT(lead, joined.size() / 4);
  for (std::size_t i = 0; i < lead; ++i) ASSERT_EQ(joined[i], 0.0f) << i;
  float largest = 0;
  // Output i is matched with sample i - lead of the one-call result. The tail of that result has
  // no partner, because the converter still holds it when the chunks stop.
  for (std::size_t i = lead; i < joined.size(); ++i)
    largest = std::max(largest, std::abs(joined[i] - (*whole)[i - lead]));
  EXPECT_LT(largest, 1e-5f);
  // A chunk of 100 where 512 were agreed is refused with an error, not padded.
  EXPECT_FALSE(converter->process(std::span(input).subspan(0, 100)));
}

INSTANTIATE_TEST_SUITE_P(Conversion, PersistentConverter,
                         ::testing::Values(StreamCase{"small_upsampling_44k1", 44100, 48000},
                                           StreamCase{"moderate_upsampling_32k", 32000, 48000},
                                           StreamCase{"high_upsampling_16k", 16000, 48000},
                                           StreamCase{"downsampling_96k", 96000, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audio::capture
