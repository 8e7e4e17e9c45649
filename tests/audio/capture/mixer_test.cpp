#include "audio/capture/mixer.h"

#include <gtest/gtest.h>

#include "audio/capture/speaker_timeline.h"
#include "core/log.h"
#include "test_audio.h"

namespace audio::capture {
namespace {

TEST(RingBuffer, WindowAndLimitFollowTheRate) {
  AudioMixerRingBuffer ring(48000);
  EXPECT_EQ(ring.window_size(), 28800u);
  EXPECT_EQ(ring.max_samples(), 230400u);
}

TEST(RingBuffer, LaggingSideIsPaddedNotWaitedFor) {
  AudioMixerRingBuffer ring(48000);
  ring.add_samples(false, std::vector<float>(30000, 0.1f));
  ring.add_samples(true, std::vector<float>(10000, 0.2f));
  auto window = ring.extract_window();
  ASSERT_TRUE(window);
  ASSERT_EQ(window->first.size(), 28800u);
  ASSERT_EQ(window->second.size(), 28800u);
  EXPECT_EQ(window->second[9999], 0.2f);
  EXPECT_EQ(window->second[10000], 0.0f);
  EXPECT_EQ(ring.mic_queued(), 1200u);
  EXPECT_EQ(ring.sys_queued(), 0u);
  EXPECT_FALSE(ring.extract_window());
}

TEST(RingBuffer, OverflowKeepsTheNewestSamples) {
  core::log::CaptureSink logs;
  AudioMixerRingBuffer ring(48000);
  std::vector<float> block(240000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
  ring.add_samples(false, block);
  EXPECT_EQ(ring.mic_queued(), 230400u);
  EXPECT_TRUE(logs.contains(core::log::Level::warn,
                            "Microphone buffer overflow: 240000 > 230400 samples, dropping oldest 9600"));
  auto window = ring.extract_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->first[0], 9600.0f);
}

// A side whose sound server went away is waited for while the other side's sound since then piles up (more
// than the queue usually keeps), and after its return until it has caught up, its blocks arriving one by one:
// every window pairs the two sides' samples of the same moment, nothing padded, nothing dropped.
TEST(RingBuffer, ASideAwayIsWaitedForUntilItHasCaughtUp) {
  AudioMixerRingBuffer ring(48000);
  const std::size_t piled = 48000 * 9;  // the system side's nine seconds, its own gap's silence first
  ring.hold(true, false);
  std::vector<float> system(piled);
  for (std::size_t i = 0; i < piled; ++i) system[i] = static_cast<float>(i);
  ring.add_samples(true, system);
  EXPECT_FALSE(ring.extract_window()) << "the microphone is away";
  EXPECT_EQ(ring.sys_queued(), piled) << "nothing dropped meanwhile";
  std::size_t mic_sent = 0, windows = 0;
  bool back = false;
  while (mic_sent < piled) {
    ring.hold(!back, false);
    back = true;  // the first block after the return arrives
    std::vector<float> block(2000);
    for (float& sample : block) sample = static_cast<float>(mic_sent++);
    ring.add_samples(false, block);
    while (auto window = ring.extract_window()) {
      for (std::size_t i = 0; i < window->first.size(); ++i)
        ASSERT_EQ(window->first[i], window->second[i]) << "window " << windows << ", sample " << i;
      ++windows;
    }
  }
  EXPECT_EQ(windows, piled / ring.window_size());
  // Caught up: a side late beyond a device buffer is padded again, as always.
  ring.add_samples(true, std::vector<float>(ring.window_size() * 2, 0.5f));
  EXPECT_TRUE(ring.extract_window());
}

// A side that never comes back is waited for no longer than the longest wait for a server: then the other
// side goes on alone, padded as a missing side is.
TEST(RingBuffer, ASideAwayIsWaitedForAtMostTheHoldLimit) {
  AudioMixerRingBuffer ring(48000);
  ring.hold(true, false);
  const std::size_t limit = 48000 * kHoldLimitMs / 1000;
  ring.add_samples(true, std::vector<float>(limit - 1, 0.25f));
  EXPECT_FALSE(ring.extract_window());
  ring.add_samples(true, std::vector<float>(1, 0.25f));
  auto window = ring.extract_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->first, std::vector<float>(ring.window_size(), 0.0f));
  EXPECT_EQ(window->second, std::vector<float>(ring.window_size(), 0.25f));
}

TEST(Mixer, SumIsClippedToPlusMinusOne) {
  store_raw_mic_rms(0.0f);
  auto mixed =
      ProfessionalAudioMixer::mix_window(std::vector<float>{0.8f, -0.9f, 0.1f}, std::vector<float>{0.7f, -0.9f});
  ASSERT_EQ(mixed.samples.size(), 3u);
  EXPECT_EQ(mixed.samples[0], 1.0f);
  EXPECT_EQ(mixed.samples[1], -1.0f);
  EXPECT_FLOAT_EQ(mixed.samples[2], 0.1f);
}

// Windows built from constant-magnitude square waves so that each RMS is exactly the amplitude.
std::vector<float> level(float amplitude, std::size_t n = 28800, std::size_t period = 48) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = (i / (period / 2)) % 2 ? amplitude : -amplitude;
  return out;
}

struct LabelCase {
  const char* name;
  float raw_mic;
  float mic;
  float sys;
  bool correlated;  // system audio is the microphone's own signal
  const char* label;
};
class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, FollowTheDecisionTable) {
  const auto& c = GetParam();
  store_raw_mic_rms(c.raw_mic);
  const auto mic = level(c.mic, 28800, 48);
  const auto sys = c.correlated ? level(c.sys, 28800, 48) : test::sine(1234.5, 48000, 28800, c.sys * std::sqrt(2.0f));
  EXPECT_EQ(ProfessionalAudioMixer::mix_window(mic, sys).label, c.label);
}

// Mic level m and system level s give excesses m - 0.18 s and s - 0.18 m.
INSTANTIATE_TEST_SUITE_P(
    Mixer, Labels,
    ::testing::Values(LabelCase{"quiet_mic_loud_system_is_remote", 0.005f, 0.0f, 0.1f, false, "Remote"},
                      LabelCase{"quiet_mic_quiet_system_is_silence", 0.005f, 0.0f, 0.0f, false, "Silence"},
                      LabelCase{"mic_alone_is_you", 0.05f, 0.05f, 0.0f, false, "You"},
                      LabelCase{"mic_below_excess_is_silence", 0.05f, 0.012f, 0.0f, false, "Silence"},
                      // m = s = 0.061: both excesses 0.05 -> "You" without cross-talk...
                      LabelCase{"equal_excess_uncorrelated_is_you", 0.05f, 0.0609756f, 0.0609756f, false, "You"},
                      // ...and "Remote" when the microphone carries the system audio itself.
                      LabelCase{"equal_excess_correlated_is_remote", 0.05f, 0.0609756f, 0.0609756f, true, "Remote"},
                      // m = 0.0652, s = 0.0817: excesses 0.05 and 0.07 (> 1.2 x 0.05)
                      LabelCase{"system_dominates_is_remote", 0.05f, 0.065159f, 0.081729f, false, "Remote"},
                      LabelCase{"mic_excess_small_is_remote", 0.05f, 0.02f, 0.1f, false, "Remote"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mixer, CrosstalkNeedsMoreThan960Samples) {
  const auto a = level(0.3f, 960);
  EXPECT_EQ(ProfessionalAudioMixer::crosstalk_score(a, a), 0.0f);
  const auto b = level(0.3f, 961);
  EXPECT_NEAR(ProfessionalAudioMixer::crosstalk_score(b, b), 1.0f, 1e-4f);
}

struct TurnsCase {
  const char* name;
  std::vector<std::pair<std::string, double>> windows;  // label and duration in ms
  std::vector<SpeakerSpan> turns;
};
class Turns : public ::testing::TestWithParam<TurnsCase> {};

TEST_P(Turns, ShortSpansFoldIntoTheirNeighbours) {
  SpeakerTimeline timeline(1000);  // one sample per millisecond
  for (const auto& [label, ms] : GetParam().windows) timeline.record_window(static_cast<std::size_t>(ms), label);
  EXPECT_EQ(timeline.turns(), GetParam().turns);
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, Turns,
    ::testing::Values(
        TurnsCase{"short_remote_inside_you", {{"You", 1000}, {"Remote", 500}, {"You", 1500}}, {{"You", 0, 3000}}},
        TurnsCase{"short_first_span_gives_its_start", {{"Remote", 600}, {"You", 1800}}, {{"You", 0, 2400}}},
        TurnsCase{"two_short_then_long", {{"You", 600}, {"Remote", 600}, {"You", 1800}}, {{"You", 0, 3000}}},
        TurnsCase{"two_turns", {{"You", 2000}, {"Remote", 3000}}, {{"You", 0, 2000}, {"Remote", 2000, 5000}}},
        TurnsCase{"last_span_counts_however_short",
                  {{"You", 2000}, {"Remote", 300}},
                  {{"You", 0, 2000}, {"Remote", 2000, 2300}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timeline, MajorityAndNearestSpeaker) {
  SpeakerTimeline timeline(1000);
  timeline.record_window(2000, "You");
  timeline.record_window(3000, "Remote");
  EXPECT_EQ(timeline.speaker_for(1000, 2500), "You");
  EXPECT_EQ(timeline.speaker_for(1500, 2500), "You");  // equal overlap: the earlier speaker
  EXPECT_EQ(timeline.speaker_for(2500, 4000), "Remote");
  EXPECT_FALSE(timeline.speaker_for(3000, 3000));
  EXPECT_FALSE(timeline.speaker_for(6000, 7000));
  EXPECT_EQ(timeline.nearest_speaker(6000, 7000), "Remote");
  EXPECT_FALSE(timeline.nearest_speaker(0, 5000));
}

TEST(Timeline, KeepsTwoMinutesOfSpans) {
  SpeakerTimeline timeline(1000);
  timeline.record_window(1000, "Remote");
  timeline.record_window(120000, "You");
  ASSERT_EQ(timeline.spans().size(), 2u);  // Remote ends exactly 2 min before the end: kept
  timeline.record_window(1, "You");
  ASSERT_EQ(timeline.spans().size(), 1u);
  EXPECT_EQ(timeline.spans().front().speaker, "You");
}

}  // namespace
}  // namespace audio::capture
