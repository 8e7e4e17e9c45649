// Cutting a dictation at pauses, and what finishing keeps of a recording.
#include "dictation/incremental.h"

#include <gtest/gtest.h>

#include <limits>

#include "dictation/session.h"

namespace dictation {
namespace {

constexpr std::uint32_t kRate = 16'000;
// 20 ms of samples: 16,000 / 50 = 320. The cuts expected below are frame numbers times this.
constexpr std::size_t kFrame = kRate / 50;

// A square wave whose every 20 ms frame has exactly the root mean square `level`.
std::vector<float> tone(std::size_t frames, float level) {
  std::vector<float> samples(frames * kFrame);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? -level : level;
  return samples;
}

// 1,250 frames are exactly 25 s and need no cut; one sample more does. With every frame equally
// loud the earliest candidate wins, and the cut lands at frame 1005, five frames past 20 s.
TEST(PlanCuts, NothingUpToTwentyFiveSecondsThenTheQuietestWindow) {
  const auto flat = tone(1250, 0.05F);
  EXPECT_TRUE(incremental::plan_cuts(flat, kRate).empty());
  auto longer = flat;
  longer.push_back(0.05F);
  EXPECT_EQ(incremental::plan_cuts(longer, kRate), std::vector<std::size_t>{1005 * kFrame});
  const auto thirty = tone(1500, 0.05F);
  ASSERT_FALSE(incremental::plan_cuts(thirty, kRate).empty());
  // 1005 * 320 = 321,600 samples, or 20.1 s: nearly five more seconds of audio do not move the
  // first cut.
  EXPECT_EQ(incremental::plan_cuts(thirty, kRate).front(), 321'600u);
}

// The dip fills frames 1100 to 1109 and is only a little quieter, 0.03 against 0.05, so it wins by
// comparison and not as silence. The cut falls in its middle, at 1105.
TEST(PlanCuts, AQuietDipBetweenTwentyAndTwentyFiveSecondsWins) {
  auto samples = tone(1300, 0.05F);
  const auto dip = tone(10, 0.03F);
  std::copy(dip.begin(), dip.end(), samples.begin() + 1100 * kFrame);
  EXPECT_EQ(incremental::plan_cuts(samples, kRate).front(), 1105 * kFrame);
}

// The pause is 25 frames long and the cut goes 13 frames into it: 400 gives 413. A pause from 287
// is cut at 300, exactly 6 s. One from 100 would be cut at 113, or 2.26 s, so it is passed over
// and the 26 s recording falls back to the window around 1005.
TEST(PlanCuts, AHalfSecondPauseAfterSixSecondsIsCutInside) {
  struct Row {
    const char* name;
    std::size_t pause_from;
    std::size_t cut;
  };
  for (const Row& row : {Row{"EightSeconds", 400, 413}, Row{"Earliest", 287, 300}, Row{"TooEarly", 100, 1005}}) {
    auto samples = tone(1300, 0.05F);
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(row.pause_from * kFrame),
              samples.begin() + static_cast<std::ptrdiff_t>((row.pause_from + 25) * kFrame), 0.0F);
    const auto cuts = incremental::plan_cuts(samples, kRate);
    ASSERT_FALSE(cuts.empty()) << row.name;
    EXPECT_EQ(cuts.front(), row.cut * kFrame) << row.name;
  }
}

TEST(Cutter, WaitsForSixSecondsAndMeasuresAcrossPushes) {
  incremental::Cutter cutter(kRate);
  auto samples = tone(600, 0.05F);
  std::fill(samples.begin() + 400 * kFrame, samples.begin() + 425 * kFrame, 0.0F);
  // 299 frames and 7 samples stop just short of 6 s and in the middle of a frame, so the cutter
  // has to carry those 7 samples over to measure the next frame whole.
  cutter.push(std::span<const float>(samples).first(299 * kFrame + 7));
  EXPECT_FALSE(cutter.next_cut());
  cutter.push(std::span<const float>(samples).subspan(299 * kFrame + 7));
  EXPECT_EQ(cutter.next_cut(), 413 * kFrame);
  EXPECT_FALSE(cutter.next_cut());  // the next cut counts from the last
}

TEST(JoinTexts, TrimsAndDropsEmptyTexts) {
  EXPECT_EQ(incremental::join_texts({" word ", "", " second"}), "word second");
  EXPECT_EQ(incremental::join_texts({}), "");
}

TEST(Silent, EveryFrameBelowTheFloor) {
  // No samples at all count as silence.
  EXPECT_TRUE(incremental::silent({}, kRate));
  EXPECT_TRUE(incremental::silent(tone(50, 0.002F), kRate));
  auto one_loud = tone(50, 0.002F);
  one_loud.push_back(0.5F);  // a short last frame counts too
  EXPECT_FALSE(incremental::silent(one_loud, kRate));
}

TEST(HasSpeech, KeepsWhatIsLongerThanTheTailAndTheFloor) {
  constexpr std::uint32_t r48 = 48'000;
  // 31,200 samples at 48 kHz are 0.65 s, the shortest length kept; one sample fewer is dropped.
  EXPECT_TRUE(session::has_speech(std::vector<float>(31'200, 0.1F), 0, r48));
  EXPECT_FALSE(session::has_speech(std::vector<float>(31'199, 0.1F), 0, r48));
  EXPECT_FALSE(session::has_speech(std::vector<float>(48'000, 0.0F), 0, r48));
  EXPECT_FALSE(session::has_speech(std::vector<float>(48'000, 0.000009F), 0, r48));
  // Ordered comparisons with NaN are false, so the way round the level check is written decides
  // this case: NaN must not pass for sound.
  EXPECT_FALSE(session::has_speech(std::vector<float>(48'000, std::numeric_limits<float>::quiet_NaN()), 0, r48));
  EXPECT_FALSE(session::has_speech(std::vector<float>(48'000, 0.1F), 48'000, r48));  // all pre-roll
  EXPECT_FALSE(session::has_speech({}, 0, r48));
}

// Two seconds of zeros after sound give the first notice, and it outranks the drop-out flag in the
// third argument. A faint tail of 0.0001 is not silence, and zeros before the speech do not count.
TEST(NoticeFor, SilenceAfterSoundWinsOverADropOut) {
  const std::string silent = "The microphone went completely silent during dictation.";
  const std::string dropped = "The microphone dropped out during dictation";
  auto speech_then_zeros = std::vector<float>(1000, 0.1F);
  speech_then_zeros.resize(1000 + 2 * kRate, 0.0F);
  auto speech_then_faint = std::vector<float>(1000, 0.1F);
  speech_then_faint.resize(1000 + 2 * kRate, 0.0001F);
  auto zeros_then_speech = std::vector<float>(2 * kRate, 0.0F);
  zeros_then_speech.resize(3 * kRate, 0.1F);
  // 31,999 zeros are one short of two seconds. The 0.0005 sample ends that run, and the ten zeros
  // after it are far too few for a new one.
  auto almost = std::vector<float>(1000, 0.1F);
  almost.resize(1000 + 2 * kRate - 1, -0.0F);
  almost.push_back(0.0005F);
  almost.resize(almost.size() + 10, 0.0F);

  EXPECT_TRUE(session::notice_for(speech_then_zeros, kRate, true)->starts_with(silent));
  EXPECT_FALSE(session::notice_for(speech_then_faint, kRate, false));
  EXPECT_FALSE(session::notice_for(zeros_then_speech, kRate, false));
  EXPECT_FALSE(session::notice_for(almost, kRate, false));
  EXPECT_TRUE(session::notice_for(speech_then_faint, kRate, true)->starts_with(dropped));
}

}  // namespace
}  // namespace dictation
