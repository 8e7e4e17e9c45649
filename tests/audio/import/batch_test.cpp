/*
 * Checks the batch side of audio import without a real speech model, apart from the voice
 * detector's ONNX file: cutting speech into a work list, sending the entries to a provider, step
 * percentages, and the choice of engine and model. build_work_list makes entries of the kind that
 * transcribe_segments walks through, asking a cancel hook and reporting steps as it goes. A listed
 * provider stands in for the service and records what it was sent, so the tests can tell skipped
 * entries from sent ones.
 */
#include "audio/import/batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "audio/capture/vad.h"
#include "audio/import/import_job.h"
#include "audio/import/retranscription.h"
#include "audio/transcription/transcription_provider.h"

namespace {

using audio::import::EngineKind;
using audio::import::StoredChoice;
using audio::transcription::TranscriptionError;
using audio::transcription::TranscriptResult;

// A transcription service that answers from a list and keeps the length of every request.
class ListedProvider : public audio::transcription::TranscriptionProvider {
 public:
  struct Answer {
    std::string text;
    std::optional<float> confidence;
    bool fails = false;
  };
  explicit ListedProvider(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  std::expected<TranscriptResult, TranscriptionError> transcribe(std::vector<float> audio,
                                                                 std::optional<std::string>) override {
    // The length is stored before the answer is chosen, so failed requests count too and the index
    // is at least 0. Request k gets answer k, and later ones repeat the last: with two answers,
    // request 3 gives min(3, 2) - 1 = 1. The list must hold at least one answer.
    std::lock_guard lock(mutex_);
    lengths_.push_back(audio.size());
    const Answer answer = answers_.at(std::min(lengths_.size(), answers_.size()) - 1);
    if (answer.fails) return std::unexpected(TranscriptionError::engine_failed("endpoint said no"));
    TranscriptResult result;
    result.text = answer.text;
    result.confidence = answer.confidence;
    return result;
  }
  bool is_model_loaded() override { return true; }
  std::optional<std::string> get_current_model() override { return "listed"; }
  const char* provider_name() const override { return "Listed"; }

  std::vector<std::size_t> lengths() {
    std::lock_guard lock(mutex_);
    return lengths_;
  }

 private:
  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::vector<std::size_t> lengths_;
};

// A segment of `samples` at `start_ms`: a tone, quiet from sample 380,000 to 384,000 when it is that long.
audio::SpeechSegment segment(std::size_t samples, double start_ms = 0) {
  audio::SpeechSegment s;
  s.samples.resize(samples);
  for (std::size_t i = 0; i < samples; ++i)
    s.samples[i] = i >= 380'000 && i < 384'000 ? 0.0f : 0.5f * std::sin(static_cast<float>(i) * 0.07f);
  s.start_timestamp_ms = start_ms;
  // 16 samples per millisecond, that is 16 kHz: 1600 samples last 100 ms.
  s.end_timestamp_ms = start_ms + static_cast<double>(samples) / 16.0;
  return s;
}

TEST(WorkList, LongerThan400000SamplesIsCutAtSilence) {
  // 400,000 samples is the longest entry kept whole. One sample more is cut, and the cut must fall
  // in the zeros between 380,000 and 384,000.
  const auto work = audio::import::build_work_list({segment(400'000), segment(400'001, 30'000)});
  ASSERT_EQ(work.size(), 3u);
  EXPECT_EQ(work[0].samples.size(), 400'000u) << "not cut";
  EXPECT_GT(work[1].samples.size(), 380'000u);
  EXPECT_LT(work[1].samples.size(), 384'000u) << "cut in the quiet stretch";
  // No sample is lost or doubled at the cut, and the second part starts at the time the first one
  // ends.
  EXPECT_EQ(work[1].samples.size() + work[2].samples.size(), 400'001u);
  EXPECT_DOUBLE_EQ(work[1].start_timestamp_ms, 30'000);
  EXPECT_DOUBLE_EQ(work[2].start_timestamp_ms, work[1].end_timestamp_ms);
  EXPECT_DOUBLE_EQ(work[2].end_timestamp_ms, 30'000 + 400'001 / 16.0);
}

struct Hooked {
  std::vector<std::pair<std::size_t, std::size_t>> steps;
  audio::import::BatchHooks hooks(std::function<bool()> cancelled = [] { return false; }) {
    // The step hook points at this object, so it has to outlive the transcription call.
    return {std::move(cancelled), [this](std::size_t i, std::size_t n, double) { steps.emplace_back(i, n); }};
  }
};

TEST(TranscriptionLoop, EntriesUnder1600SamplesAndBlankTextsAddNothing) {
  // The 1599-sample entry sends nothing, so the first answer belongs to the second entry. The
  // blank text of the 4000-sample entry is dropped, which leaves two pieces from four entries.
  auto provider = std::make_shared<ListedProvider>(
      std::vector<ListedProvider::Answer>{{" first ", 0.5f}, {" \n\t", 0.1f}, {"third", std::nullopt}});
  audio::import::BatchEngine engine{.cloud = provider};
  Hooked hooked;
  auto done = audio::import::transcribe_segments(
      engine, {segment(1599, 0), segment(1600, 1000), segment(4000, 2000), segment(1600, 3000)}, "de", hooked.hooks());
  ASSERT_TRUE(done) << done.error().error;
  EXPECT_EQ(provider->lengths(), (std::vector<std::size_t>{1600, 4000, 1600})) << "1599 samples are not sent";
  EXPECT_EQ(done->work_count, 4u);
  ASSERT_EQ(done->pieces.size(), 2u);
  // The text is trimmed, and the times are those of the entry sent: 1000 ms plus 1600 / 16 = 1100
  // ms.
  EXPECT_EQ(done->pieces[0], std::make_tuple(std::string("first"), 1000.0, 1100.0));
  EXPECT_EQ(std::get<0>(done->pieces[1]), "third");
  EXPECT_EQ(hooked.steps, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}}))
      << "a skipped entry still reports its step";
}

TEST(TranscriptionLoop, AFailureNamesTheZeroBasedEntryAndACancelStopsBeforeTheNext) {
  auto failing =
      std::make_shared<ListedProvider>(std::vector<ListedProvider::Answer>{{"one", 0.9f}, {"", std::nullopt, true}});
  audio::import::BatchEngine engine{.cloud = failing};
  Hooked hooked;
  auto failed = audio::import::transcribe_segments(engine, {segment(1600), segment(1600), segment(1600)}, std::nullopt,
                                                   hooked.hooks());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().cancelled);
  // The index counts from zero: the second of three entries failed.
  EXPECT_EQ(failed.error().error,
            "Cloud transcription failed on segment 1: Transcription engine failed: endpoint said no");
  EXPECT_EQ(failing->lengths().size(), 2u) << "nothing after the failed entry";

  auto provider = std::make_shared<ListedProvider>(std::vector<ListedProvider::Answer>{{"one", 0.9f}});
  engine.cloud = provider;
  int asked = 0;
  // The hook is asked before an entry is sent; the second question answers yes, after one request.
  // The temporary Hooked lives until the end of this full expression, so its step hook stays valid
  // during the call.
  auto cancelled = audio::import::transcribe_segments(engine, {segment(1600), segment(1600)}, std::nullopt,
                                                      Hooked().hooks([&] { return ++asked == 2; }));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().cancelled);
  EXPECT_EQ(provider->lengths().size(), 1u);
}

struct StepCase {
  std::uint32_t base;
  float span;
  std::size_t index, count;
  std::uint32_t percent;
};
class StepPercent : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepPercent, TruncatesTheShareOfTheSpan) {
  const auto& c = GetParam();
  // The base plus span times index / count, rounded down: 30 + 50 * 1 / 3 = 46.67 gives 46, and 25
  // + 55 * 99 / 100 = 79.45 gives 79. With a count of 0 the result is the base, with no division
  // by zero.
  EXPECT_EQ(audio::import::step_percent(c.base, c.span, c.index, c.count), c.percent);
}
// The import's segment steps run from 30 and stay below 80, the re-transcription's from 25 below 80.
INSTANTIATE_TEST_SUITE_P(Batch, StepPercent,
                         ::testing::Values(StepCase{30, 50, 0, 1, 30}, StepCase{30, 50, 1, 3, 46},
                                           StepCase{30, 50, 2, 3, 63}, StepCase{30, 50, 999, 1000, 79},
                                           StepCase{25, 55, 2, 3, 61}, StepCase{25, 55, 99, 100, 79},
                                           StepCase{25, 55, 0, 0, 25}));

// The voice detector is fed in one pass up to 60 s; longer input reports progress and asks to go on per chunk.
TEST(VoiceDetection, ProgressAndCancelOnlyBeyond960000Samples) {
  const std::filesystem::path model = std::filesystem::path(PVLN_TEST_RESOURCES_DIR) / "silero_vad_v5.onnx";
  // 960,000 samples are 60 s at 16 kHz, the longest input taken in one pass; one more sample
  // switches to chunks.
  for (const std::size_t samples : {std::size_t{960'000}, std::size_t{960'001}}) {
    SCOPED_TRACE(samples);
    std::vector<std::uint32_t> reported;
    auto found = audio::capture::detect_speech_segments(
        std::vector<float>(samples, 0.0f),
        [&](std::uint32_t percent, std::size_t) {
          reported.push_back(percent);
          return true;
        },
        model);
    ASSERT_TRUE(found) << found.error();
    if (samples == 960'000) {
      EXPECT_TRUE(reported.empty());
    } else {
      // Shares of 960,001 rounded down, in steps that fit 160,000 samples: 160,000 gives 16.67, so
      // 16, and 960,000 gives 99. No 100 is reported.
      EXPECT_EQ(reported, (std::vector<std::uint32_t>{16, 33, 49, 66, 83, 99}));
    }
  }
  std::vector<std::uint32_t> asked;
  auto stopped = audio::capture::detect_speech_segments(
      std::vector<float>(960'001, 0.0f),
      [&](std::uint32_t percent, std::size_t) {
        asked.push_back(percent);
        return false;
      },
      model);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "VAD processing cancelled");
  // Refusing at the first question ends the run, so there is no second report.
  EXPECT_EQ(asked, std::vector<std::uint32_t>{16});
}

TEST(EngineKindOf, OnlyTheExactNamesChooseAnotherEngineThanWhisper) {
  EXPECT_EQ(audio::import::engine_kind("parakeet"), EngineKind::parakeet);
  EXPECT_EQ(audio::import::engine_kind("customEndpoint"), EngineKind::custom_endpoint);
  // The comparison is exact: a capital, an empty string or no value at all falls back to Whisper.
  for (const std::optional<std::string>& other :
       {std::optional<std::string>{}, std::optional<std::string>{"whisper"}, std::optional<std::string>{"Parakeet"},
        std::optional<std::string>{"custom"}, std::optional<std::string>{""}})
    EXPECT_EQ(audio::import::engine_kind(other), EngineKind::whisper) << other.value_or("(none)");
}

struct ChoiceCase {
  const char* name;
  EngineKind kind;
  std::optional<StoredChoice> stored;
  std::string import_model;
  std::string retranscription_model;  // or its refusal
};
class ConfiguredModel : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ConfiguredModel, WhenTheCallerNamesNone) {
  const auto& c = GetParam();
  EXPECT_EQ(audio::import::import_default_model(c.kind, c.stored), c.import_model);
  // Parakeet's candidate is a plain name; Whisper's is an expected, whose model or refusal is
  // compared with the same field.
  if (c.kind == EngineKind::parakeet) {
    EXPECT_EQ(audio::import::retranscription_parakeet_candidate(c.stored), c.retranscription_model);
  } else {
    auto model = audio::import::retranscription_whisper_model(c.stored);
    EXPECT_EQ(model ? *model : model.error(), c.retranscription_model);
  }
}

const std::string kRequiresWhisper =
    "Retranscription requires Whisper. Current provider 'parakeet' does not support retranscription with language "
    "selection.";

// A stored model counts if its provider belongs to the asked engine, and both "whisper" and
// "localWhisper" belong to Whisper. With Parakeet stored and Whisper asked, the import falls back
// to its default model while the re-transcription refuses.
INSTANTIATE_TEST_SUITE_P(
    Batch, ConfiguredModel,
    ::testing::Values(
        ChoiceCase{"whisper_nothing_stored", EngineKind::whisper, std::nullopt, "large-v3-turbo", "large-v3-turbo"},
        ChoiceCase{"whisper_stored_whisper", EngineKind::whisper, StoredChoice{"whisper", "small"}, "small", "small"},
        ChoiceCase{"whisper_stored_local", EngineKind::whisper, StoredChoice{"localWhisper", "base"}, "base", "base"},
        ChoiceCase{"whisper_stored_parakeet", EngineKind::whisper, StoredChoice{"parakeet", "p1"}, "large-v3-turbo",
                   kRequiresWhisper},
        ChoiceCase{"parakeet_nothing_stored", EngineKind::parakeet, std::nullopt, "razed-azurar-pro-int8",
                   "razed-azurar-pro-int8"},
        ChoiceCase{"parakeet_stored_parakeet", EngineKind::parakeet, StoredChoice{"parakeet", "p1"}, "p1", "p1"},
        ChoiceCase{"parakeet_stored_whisper", EngineKind::parakeet, StoredChoice{"localWhisper", "base"},
                   "razed-azurar-pro-int8", "razed-azurar-pro-int8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
