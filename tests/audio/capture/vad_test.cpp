#include "audio/capture/vad.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <random>

#include "test_audio.h"

namespace audio::capture {
namespace {

class VadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_vad_model_path(test::resource("silero_vad_v5.onnx")); }
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("pvln_vad_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Runs 16 kHz audio through a live-configured detector (redemption 400 ms) and flushes it.
  static std::vector<SpeechSegment> detect(const std::vector<float>& audio, std::size_t block = 9600) {
    auto vad = ContinuousVadProcessor::create(16000, kLiveRedemptionMs);
    EXPECT_TRUE(vad) << vad.error();
    std::vector<SpeechSegment> all;
    for (std::size_t at = 0; at < audio.size(); at += block) {
      auto found = vad->process_audio(std::span(audio).subspan(at, std::min(block, audio.size() - at)));
      EXPECT_TRUE(found);
      for (auto& s : *found) all.push_back(std::move(s));
    }
    auto rest = vad->flush_with_duration(std::nullopt);
    EXPECT_TRUE(rest);
    for (auto& s : *rest) all.push_back(std::move(s));
    return all;
  }

  std::filesystem::path folder;
};

// Where the speech really is: the first and last 20 ms frame above -40 dBFS RMS.
std::pair<double, double> voiced_bounds(const std::vector<float>& speech) {
  std::size_t first = speech.size(), last = 0;
  for (std::size_t at = 0; at + 320 <= speech.size(); at += 320) {
    double sum = 0;
    for (std::size_t i = at; i < at + 320; ++i) sum += double(speech[i]) * speech[i];
    if (std::sqrt(sum / 320) > 0.01) {
      first = std::min(first, at);
      last = at + 320;
    }
  }
  return {first / 16.0, last / 16.0};
}

// An espeak-ng sentence, two seconds of silence, then the opening phrase of jfk.wav ("And so my fellow
// Americans"). Each segment spans its speech widened by the 300 ms pre-pad and the 400 ms post-pad.
TEST_F(VadTest, SpeechSilenceSpeechGivesTwoSegmentsAtTheBoundaries) {
  const auto one = test::speak("The quarterly numbers look better than we expected this time", folder, 16000);
  const auto jfk = test::at_rate(test::read_wav(test::resource("jfk.wav")), 16000);
  ASSERT_FALSE(one.empty()) << "espeak-ng failed";
  const std::vector<float> two(jfk.begin(), jfk.begin() + 16000 * 23 / 10);
  std::vector<float> audio(16000, 0.0f);  // 1 s lead-in
  const double one_at = audio.size() / 16.0;
  audio.insert(audio.end(), one.begin(), one.end());
  audio.insert(audio.end(), 16000 * 2, 0.0f);
  const double two_at = audio.size() / 16.0;
  audio.insert(audio.end(), two.begin(), two.end());
  audio.insert(audio.end(), 16000, 0.0f);

  const auto [one_start, one_end] = voiced_bounds(one);
  const auto [two_start, two_end] = voiced_bounds(two);
  const auto segments = detect(audio);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_NEAR(segments[0].start_timestamp_ms + 300, one_at + one_start, 100);
  EXPECT_NEAR(segments[0].end_timestamp_ms - 400, one_at + one_end, 100);
  EXPECT_NEAR(segments[1].start_timestamp_ms + 300, two_at + two_start, 100);
  EXPECT_NEAR(segments[1].end_timestamp_ms - 400, two_at + two_end, 100);
  for (const auto& s : segments) {
    EXPECT_EQ(s.confidence, kRunnerConfidence);
    EXPECT_NEAR(s.samples.size() / 16.0, s.end_timestamp_ms - s.start_timestamp_ms, 1.0);
  }
}

TEST_F(VadTest, QuietNoiseGivesNoSegment) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);  // -40 dBFS
  std::vector<float> audio(16000 * 10);
  for (float& s : audio) s = noise(random);
  EXPECT_TRUE(detect(audio).empty());
}

// 20 s without a pause: one segment of exactly 15 s at the split, then the rest from the split point.
TEST_F(VadTest, LongSpeechIsSplitAt240000Samples) {
  std::vector<float> speech;
  const char* text =
      "and then we went on talking about the budget and the plans and the people and the numbers and the "
      "schedule and the customers and the roadmap and the hiring and the office and the travel and the "
      "marketing and the launch and the reviews and the budget again";
  while (speech.size() < 16000 * 21) {
    auto part = test::speak(text, folder, 16000, 190);
    ASSERT_FALSE(part.empty());
    speech.insert(speech.end(), part.begin(), part.end());
  }
  speech.resize(16000 * 20);
  std::vector<float> audio(8000, 0.0f);
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.insert(audio.end(), 16000, 0.0f);

  const auto segments = detect(audio);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[0].samples.size(), kForcedSplitSamples);
  EXPECT_DOUBLE_EQ(segments[0].end_timestamp_ms - segments[0].start_timestamp_ms, 15000.0);
  ASSERT_EQ(segments.size(), 2u) << "a pause inside the speech ended it early";
  EXPECT_DOUBLE_EQ(segments[1].start_timestamp_ms, segments[0].end_timestamp_ms);
  EXPECT_NEAR(segments[1].samples.size() / 16.0, segments[1].end_timestamp_ms - segments[1].start_timestamp_ms, 1.0);
}

TEST_F(VadTest, FlushEndsOpenSpeechClampedToTheDuration) {
  const auto jfk = test::at_rate(test::read_wav(test::resource("jfk.wav")), 16000);
  std::vector<float> audio(jfk.begin(), jfk.begin() + 16000 * 2);  // cut mid-phrase
  auto vad = ContinuousVadProcessor::create(16000, kLiveRedemptionMs);
  ASSERT_TRUE(vad);
  auto found = vad->process_audio(audio);
  ASSERT_TRUE(found);
  ASSERT_TRUE(vad->in_speech());
  auto last = vad->flush_with_duration(1900.0);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].confidence, kFlushConfidence);
  EXPECT_EQ((*last)[0].end_timestamp_ms, 1900.0);
}

// A talk or a lecture without a pause of the redemption length: an hour of speech-like signal (a voiced
// tone with a moving formant, never quiet) through a detector whose model calls every loud window speech.
// The forced splits hand each 15 s on, and nothing else may keep them: the runner used to hold every sample
// since speech began (57.6 million, 230 MB, after the hour).
class UnbrokenSpeech : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(UnbrokenSpeech, AnHourHoldsABoundedBufferAndTilesTheTimeline) {
  auto vad = ContinuousVadProcessor::create(16000, GetParam(), ENERGY_VAD_MODEL);
  ASSERT_TRUE(vad) << vad.error();
  constexpr std::size_t kBlock = 1600;  // 100 ms
  constexpr std::size_t kHour = 3600 * 16000;
  std::vector<float> block(kBlock);
  std::vector<SpeechSegment> segments;
  std::size_t most_held = 0;
  for (std::size_t at = 0; at < kHour; at += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(at + i) / 16000;
      block[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * (1500 + 300 * std::sin(t)) * t));
    }
    auto found = vad->process_audio(block);
    ASSERT_TRUE(found) << found.error();
    for (auto& s : *found) segments.push_back(std::move(s));
    most_held = std::max(most_held, vad->held_samples());
  }
  EXPECT_LE(most_held, kMostHeldSamples) << "held " << most_held << " samples";
  ASSERT_EQ(segments.size(), kHour / kForcedSplitSamples - 1) << "only forced splits while speech goes on";

  std::fill(block.begin(), block.end(), 0.0f);
  for (int i = 0; i < 30; ++i) {
    auto found = vad->process_audio(block);
    ASSERT_TRUE(found);
    for (auto& s : *found) segments.push_back(std::move(s));
  }
  auto rest = vad->flush_with_duration(std::nullopt);
  ASSERT_TRUE(rest);
  for (auto& s : *rest) segments.push_back(std::move(s));
  // The speech end hands on what is left; the wait for the redemption may cross the maximum length once more.
  ASSERT_GE(segments.size(), kHour / kForcedSplitSamples);
  ASSERT_LE(segments.size(), kHour / kForcedSplitSamples + 1);
  std::size_t handed_out = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    if (i > 0) {
      EXPECT_DOUBLE_EQ(s.start_timestamp_ms, segments[i - 1].end_timestamp_ms) << i;
    }
    EXPECT_EQ(static_cast<double>(s.samples.size()), (s.end_timestamp_ms - s.start_timestamp_ms) * 16) << i;
    EXPECT_LE(s.samples.size(), kForcedSplitSamples) << i;
    handed_out += s.samples.size();
  }
  // Every sample from the first segment's start on, once, up to the post-speech pad after the hour.
  EXPECT_EQ(static_cast<double>(handed_out),
            (segments.back().end_timestamp_ms - segments.front().start_timestamp_ms) * 16);
  EXPECT_LT(segments.front().start_timestamp_ms, 1000.0);
  EXPECT_GE(segments.back().end_timestamp_ms, 3600.0 * 1000);
  EXPECT_LE(segments.back().end_timestamp_ms, 3600.0 * 1000 + 400 + 100);
}

INSTANTIATE_TEST_SUITE_P(Redemptions, UnbrokenSpeech, ::testing::Values(kLiveRedemptionMs, kBatchRedemptionMs),
                         [](const auto& info) { return info.param == kLiveRedemptionMs ? "live" : "import"; });

TEST(VadConversion, BlocksAreConvertedOnTheirOwn) {
  EXPECT_EQ(downsample_to_16k(std::vector<float>(1024, 0.5f), 48000).size(), 341u);
  EXPECT_EQ(downsample_to_16k(std::vector<float>(28800, 0.5f), 48000).size(), 9600u);
  const auto out = downsample_to_16k(std::vector<float>{0, 0, 3, 0, 0, 0}, 48000);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // mean of x[0..2]
  EXPECT_FLOAT_EQ(out[1], 0.6f);  // mean of x[1..5]
}

TEST(VadCreation, MissingModelIsReported) {
  auto vad = ContinuousVadProcessor::create(16000, 400, "/nonexistent/model.onnx");
  ASSERT_FALSE(vad);
  EXPECT_TRUE(vad.error().starts_with("Failed to create VAD session: "));
}

}  // namespace
}  // namespace audio::capture
