// Voice detection of a long signal in parts side by side, against one pass over the same signal: generated
// files of jfk.wav's speech at random loudness with pauses of every length (digital silence, faint and
// audible noise), cut into two and three parts so the seams fall into speech, pauses and noise alike.
// The tolerance: the same segments in number and order, 98 in 100 of them to the sample, the others' starts
// and ends within the 2 s redemption time (a window that one run puts just over the speech threshold inside a
// pause starts the wait for the pause's end again; an onset heard a window earlier moves its pad with it),
// the speech time within 0.5 %, each segment's samples the signal's own from its start, none overlapping the
// next; with no handover at all the segments are exactly the single pass's. (Three hours in eight parts,
// bench_audio_import: 974 segments alike in number, 99.7 % to the sample, the largest move 1.3 s.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio/capture/vad.h"
#include "test_audio.h"

namespace audio::capture {
namespace {

constexpr std::size_t kRate = 16000;

SignalReader reader_of(const std::vector<float>& signal) {
  return [&signal](std::size_t from, std::size_t count,
                   std::vector<float>&) -> std::expected<std::span<const float>, std::string> {
    return std::span<const float>(signal).subspan(from, std::min(count, signal.size() - std::min(from, signal.size())));
  };
}

struct Found {
  std::vector<SpeechSegment> segments;
  VadPartsReport report;
  std::vector<std::uint32_t> percents;
};

Found detect(const std::vector<float>& signal, const VadParts& parts,
             const std::filesystem::path& model = test::resource("silero_vad_v5.onnx")) {
  Found found;
  auto done = detect_speech_segments(
      signal.size(), reader_of(signal),
      [&](std::uint32_t percent, std::size_t) {
        found.percents.push_back(percent);
        return true;
      },
      [&](SpeechSegment&& s) -> std::expected<void, std::string> {
        found.segments.push_back(std::move(s));
        return {};
      },
      model, parts, &found.report);
  EXPECT_TRUE(done) << done.error();
  return found;
}

// Speech pieces of 1-10 s at a loudness of 0.2-2×, pauses of 0.05-7 s, the pauses of one file all silent,
// all faint noise or all audible noise.
std::vector<float> generated(std::uint32_t seed, double seconds) {
  static const std::vector<float> jfk = test::at_rate(test::read_wav(test::resource("jfk.wav")), kRate);
  std::mt19937 random(seed);
  const float noise = std::array{0.0f, 0.001f, 0.004f}[seed % 3];
  std::normal_distribution<float> hiss(0.0f, noise > 0 ? noise : 1.0f);
  std::vector<float> out;
  const auto total = static_cast<std::size_t>(seconds * kRate);
  while (out.size() < total) {
    const auto length = std::uniform_int_distribution<std::size_t>(kRate, 10 * kRate)(random);
    const auto start = std::uniform_int_distribution<std::size_t>(0, jfk.size() - length - 1)(random);
    const float gain = std::uniform_real_distribution<float>(0.2f, 2.0f)(random);
    for (std::size_t i = 0; i < length; ++i) out.push_back(std::clamp(jfk[start + i] * gain, -1.0f, 1.0f));
    const auto pause = std::uniform_int_distribution<std::size_t>(kRate / 20, 7 * kRate)(random);
    for (std::size_t i = 0; i < pause; ++i) out.push_back(noise > 0 ? hiss(random) : 0.0f);
  }
  out.resize(total);
  return out;
}

TEST(VadInParts, SegmentsEqualASinglePassWithinTheToleranceOverManyFilesAndSeams) {
  std::size_t seams = 0, handovers = 0, segments = 0, exact = 0;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const auto signal = generated(seed, 290 + 10.0 * seed);
    const Found one = detect(signal, {.workers = 1});
    ASSERT_EQ(one.report.parts, 1u);
    for (unsigned parts : {2u, 3u}) {
      SCOPED_TRACE("file " + std::to_string(seed) + ", " + std::to_string(parts) + " parts");
      const Found split = detect(signal, {.workers = parts, .min_part = 60 * kRate});
      ASSERT_EQ(split.report.parts, parts);
      seams += parts - 1;
      handovers += split.report.handovers;
      ASSERT_EQ(split.segments.size(), one.segments.size());
      double speech_one = 0, speech_split = 0;
      for (std::size_t i = 0; i < one.segments.size(); ++i) {
        const auto& a = one.segments[i];
        const auto& b = split.segments[i];
        EXPECT_NEAR(b.start_timestamp_ms, a.start_timestamp_ms, kBatchRedemptionMs) << "segment " << i;
        EXPECT_NEAR(b.end_timestamp_ms, a.end_timestamp_ms, kBatchRedemptionMs) << "segment " << i;
        exact += a.start_timestamp_ms == b.start_timestamp_ms && a.end_timestamp_ms == b.end_timestamp_ms &&
                 a.samples == b.samples;
        speech_one += a.end_timestamp_ms - a.start_timestamp_ms;
        speech_split += b.end_timestamp_ms - b.start_timestamp_ms;
        if (split.report.handovers == 0) {
          EXPECT_EQ(b.start_timestamp_ms, a.start_timestamp_ms);
          EXPECT_EQ(b.end_timestamp_ms, a.end_timestamp_ms);
        }
        // Its own samples, from where it starts, and before the next one begins: nothing doubled.
        const auto from = static_cast<std::size_t>(std::llround(b.start_timestamp_ms * 16.0));
        ASSERT_LE(from + b.samples.size(), signal.size());
        EXPECT_TRUE(std::equal(b.samples.begin(), b.samples.end(), signal.begin() + static_cast<std::ptrdiff_t>(from)))
            << "segment " << i;
        if (i + 1 < split.segments.size()) {
          EXPECT_LE(b.end_timestamp_ms, split.segments[i + 1].start_timestamp_ms) << "segment " << i;
        }
      }
      EXPECT_NEAR(speech_split, speech_one, speech_one * 0.005);
      // Progress grows in steps of at least 5 up to the whole signal's share.
      for (std::size_t k = 1; k < split.percents.size(); ++k) EXPECT_GE(split.percents[k], split.percents[k - 1] + 5);
      segments += split.segments.size();
    }
  }
  EXPECT_EQ(seams, 9u);
  EXPECT_GT(handovers, 0u) << "no seam was handed over: the parts ran as one pass";
  EXPECT_GT(segments, 150u);
  EXPECT_GE(exact * 100, segments * 98) << exact << " of " << segments << " to the sample";
  std::printf("%zu seams, %zu handed over; %zu of %zu segments to the sample\n", seams, handovers, exact, segments);
}

// With a model that judges each window by itself (its loudness), every part agrees with the next as soon as
// it has run the agreement's length past its end, so the seams are all handovers and the result must be the
// single pass's to the sample: over generated files with seams in speech, in pauses, at their edges and in
// unbroken speech that is split every 15 s, in two to seven parts.
TEST(VadInParts, AHandoverCutsOrDoublesNothingAtAnySeam) {
  std::mt19937 random(2026);
  std::size_t seams = 0, handovers = 0, segments = 0;
  for (int file = 0; file < 24; ++file) {
    std::vector<float> signal;
    const auto total = std::uniform_int_distribution<std::size_t>(70 * kRate, 200 * kRate)(random);
    while (signal.size() < total) {
      const bool unbroken = std::uniform_int_distribution<int>(0, 5)(random) == 0;
      const auto speech = std::uniform_int_distribution<std::size_t>(kRate / 10, unbroken ? 50 * kRate : 8 * kRate)(random);
      const float level = std::uniform_real_distribution<float>(0.02f, 0.5f)(random);
      for (std::size_t i = 0; i < speech; ++i) signal.push_back(level * std::sin(static_cast<float>(i) * 0.07f));
      const auto pause = std::uniform_int_distribution<std::size_t>(1, 5 * kRate)(random);
      signal.insert(signal.end(), pause, 0.0f);
    }
    signal.resize(total);
    const Found one = detect(signal, {.workers = 1}, ENERGY_VAD_MODEL);
    const unsigned parts = std::uniform_int_distribution<unsigned>(2, 7)(random);
    const Found split = detect(signal, {.workers = parts, .min_part = 8 * kRate}, ENERGY_VAD_MODEL);
    SCOPED_TRACE("file " + std::to_string(file) + ", " + std::to_string(split.report.parts) + " parts");
    seams += split.report.parts - 1;
    handovers += split.report.handovers;
    ASSERT_EQ(split.segments.size(), one.segments.size());
    for (std::size_t i = 0; i < one.segments.size(); ++i) {
      EXPECT_EQ(split.segments[i].start_timestamp_ms, one.segments[i].start_timestamp_ms) << "segment " << i;
      EXPECT_EQ(split.segments[i].end_timestamp_ms, one.segments[i].end_timestamp_ms) << "segment " << i;
      EXPECT_TRUE(split.segments[i].samples == one.segments[i].samples) << "segment " << i;
    }
    segments += one.segments.size();
  }
  EXPECT_GT(seams, 60u);
  EXPECT_EQ(handovers, seams) << "every seam of a model without memory is handed over";
  EXPECT_GT(segments, 200u);
}

TEST(VadInParts, OnlyALongSignalIsSharedOut) {
  const std::vector<float> silence(80 * kRate, 0.0f);
  EXPECT_EQ(detect(silence, {.workers = 4, .min_part = 40 * kRate}).report.parts, 2u);
  EXPECT_EQ(detect(silence, {.workers = 4, .min_part = 81 * kRate}).report.parts, 1u);
  EXPECT_EQ(detect(silence, {.workers = 1, .min_part = kRate}).report.parts, 1u);
  // Up to 60 s the signal goes through in one call, whatever the parts could be.
  EXPECT_EQ(detect(std::vector<float>(60 * kRate, 0.0f), {.workers = 4, .min_part = kRate}).report.parts, 1u);
}

TEST(VadInParts, ACancelOrAFailedReadEndsEveryPartsRun) {
  const std::vector<float> silence(240 * kRate, 0.0f);
  const VadParts parts{.workers = 4, .min_part = 30 * kRate};
  std::vector<std::uint32_t> asked;
  const auto began = std::chrono::steady_clock::now();
  auto stopped = detect_speech_segments(
      silence.size(), reader_of(silence),
      [&](std::uint32_t percent, std::size_t) {
        asked.push_back(percent);
        return false;
      },
      [](SpeechSegment&&) -> std::expected<void, std::string> { return {}; }, test::resource("silero_vad_v5.onnx"),
      parts);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "VAD processing cancelled");
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << "the parts did not stop";

  std::atomic<bool> failed_once = false;
  auto failing = [&](std::size_t from, std::size_t count,
                     std::vector<float>&) -> std::expected<std::span<const float>, std::string> {
    if (from >= 200 * kRate) {
      failed_once = true;
      return std::unexpected(std::string("the disk went away"));
    }
    return std::span<const float>(silence).subspan(from, count);
  };
  auto broken = detect_speech_segments(
      silence.size(), failing, [](std::uint32_t, std::size_t) { return true; },
      [](SpeechSegment&&) -> std::expected<void, std::string> { return {}; }, test::resource("silero_vad_v5.onnx"),
      parts);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "the disk went away");
  EXPECT_TRUE(failed_once);

  auto no_model = detect_speech_segments(
      silence.size(), reader_of(silence), {}, [](SpeechSegment&&) -> std::expected<void, std::string> { return {}; },
      "/nonexistent/silero.onnx", parts);
  ASSERT_FALSE(no_model);
  EXPECT_NE(no_model.error().find("Failed to create VAD session"), std::string::npos) << no_model.error();
}

}  // namespace
}  // namespace audio::capture
