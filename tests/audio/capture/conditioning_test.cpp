/*
 * Checks the stages that condition microphone sound: a high-pass filter, a look-ahead limiter and
 * a loudness normaliser whose output the limiter caps. All of them carry state from call to call,
 * so each test builds fresh objects and feeds them in order.
 */
#include "audio/capture/conditioning.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_audio.h"

namespace audio::capture {
namespace {

// With RC = 1 / (2π · 80) and dt = 1 / 48000, alpha is RC / (RC + dt) = 0.98964.
TEST(Conditioning, HighPassCoefficientFor80HzAt48k) {
  EXPECT_NEAR(HighPassFilter(48000.0f, 80.0f).alpha(), 0.9896366f, 1e-7f);
}

// Filtering in two blocks gives exactly what one block gives: the state carries over.
TEST(Conditioning, HighPassCarriesStateAcrossBlocks) {
  const auto input = test::sine(300.0, 48000, 1000, 0.3f);
  HighPassFilter whole, split;
  const auto expected = whole.process(input);
  auto first = split.process(std::span(input).first(333));
  auto second = split.process(std::span(input).subspan(333));
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, expected);
}

TEST(Conditioning, HighPassRemovesDcAndKeepsSpeechBand) {
  HighPassFilter filter;
  const auto dc = filter.process(std::vector<float>(48000, 0.5f));
  EXPECT_LT(std::fabs(dc.back()), 1e-3f);
  HighPassFilter voice;
  const auto tone = voice.process(test::sine(1000.0, 48000, 48000, 0.5f));
  // The first half second is left out so the filter's start does not count.
  EXPECT_NEAR(rms(std::span(tone).subspan(24000)), 0.5f / std::sqrt(2.0f), 0.01f);
}

TEST(Conditioning, LimiterDelaysByOneLookAheadAndCapsAtTheCeiling) {
  TruePeakLimiter limiter(48000);
  ASSERT_EQ(limiter.look_ahead(), 480u);
  EXPECT_EQ(limiter.process(2.0f), 0.0f);
  for (int i = 1; i < 480; ++i) EXPECT_EQ(limiter.process(0.1f), 0.0f) << i;
  // Call 481 returns the 2.0 from call 1, cut to the ceiling. The 0.1 behind it comes out whole,
  // so the reduction does not spill onto its neighbour.
  EXPECT_FLOAT_EQ(limiter.process(0.0f), 0.8912509f);
  EXPECT_FLOAT_EQ(limiter.process(0.0f), 0.1f);
}

TEST(Conditioning, NormaliserStartsWith480ZerosAndNeverPassesTheCeiling) {
  auto normalizer = LoudnessNormalizer::create(1, 48000);
  ASSERT_TRUE(normalizer);
  // A full-scale square wave measures above 0 LUFS, which leaves the gain at 1: the limiter does the work.
  std::vector<float> loud(48000 * 3);
  // The sign flips every 24 samples, a 1 kHz square wave.
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 24) % 2 ? 1.0f : -1.0f;
  std::vector<float> out;
  for (std::size_t at = 0; at < loud.size(); at += 1000) {
    auto block =
        normalizer->normalize_loudness(std::span(loud).subspan(at, std::min<std::size_t>(1000, loud.size() - at)));
    out.insert(out.end(), block.begin(), block.end());
  }
  ASSERT_EQ(out.size(), loud.size());
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  for (float s : out) ASSERT_LE(std::fabs(s), kLimiterCeiling);
  EXPECT_EQ(normalizer->gain(), 1.0f);
}

TEST(Conditioning, QuietSpeechIsRaisedTowardMinus23Lufs) {
  auto normalizer = LoudnessNormalizer::create(1, 48000);
  ASSERT_TRUE(normalizer);
  const auto quiet = test::sine(440.0, 48000, 48000 * 4, 0.01f);  // about -43 LUFS
  normalizer->normalize_loudness(quiet);
  // From -43 to -23 LUFS is 20 dB, a gain of 10; the bounds allow a factor of two either way while
  // the gain is still settling.
  EXPECT_GT(normalizer->gain(), 5.0f);
  EXPECT_LT(normalizer->gain(), 20.0f);
}

}  // namespace
}  // namespace audio::capture
