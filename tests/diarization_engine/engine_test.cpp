/*
 * Checks the diarization engine from its small rules, such as thread count and speaker filtering,
 * up to whole runs over synthetic tones and, if an environment variable names real weights, over
 * speech. A test installs fixture models into a temporary folder, loads one by id, passes in 16
 * kHz samples and compares the returned turns. The loaded model is state that the engine keeps
 * between calls: a refused load leaves it alone, a call with options can replace it, and an
 * inference that ends abnormally makes later calls fail. The clustering helpers are tested
 * directly, with no engine or model.
 */
#include "diarization_engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/child_process.h"
#include "diarization_engine/clustering.h"
#include "diarization_engine/fixture.h"
#include "fakes/temp_home.h"
#include "fakes/wav.h"

namespace diarization_engine {
namespace {

using Segments = std::vector<DiarizationSegment>;

struct ThreadsCase {
  // Becomes the suffix of the generated test's name, so it has to be unique within the suite and
  // made of letters, digits and underscores.
  const char* name;
  // Empty when the number of processors is unknown.
  std::optional<unsigned> processors;
  int threads;
};
class OnnxThreads : public ::testing::TestWithParam<ThreadsCase> {};
TEST_P(OnnxThreads, LeavesTwoProcessorsFree) { EXPECT_EQ(onnx_threads(GetParam().processors), GetParam().threads); }
// The expected values follow processors minus two, held between 2 and 8. Eight gives 6; twelve
// would give 10 and is held at 8; one and an unknown count both give 2.
INSTANTIATE_TEST_SUITE_P(Engine, OnnxThreads,
                         ::testing::Values(ThreadsCase{"four", 4, 2}, ThreadsCase{"eight", 8, 6},
                                           ThreadsCase{"twelve", 12, 8}, ThreadsCase{"unknown", std::nullopt, 2},
                                           ThreadsCase{"one", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpuriousCase {
  const char* name;
  Segments in;
  Segments out;
};
class DropSpurious : public ::testing::TestWithParam<SpuriousCase> {};
TEST_P(DropSpurious, KeepsSpeakersOfThreeSeconds) { EXPECT_EQ(drop_spurious_speakers(GetParam().in), GetParam().out); }
// Time is summed per speaker. In the first case speaker 1 has 12.5 - 10 = 2.5 seconds and goes, so
// speaker 2 with 4 seconds becomes 1. New numbers follow first appearance: in the last case
// speaker 2 talks before speaker 1 and becomes 0. If no speaker reaches three seconds, the list
// comes back untouched, original numbers included.
INSTANTIATE_TEST_SUITE_P(
    Engine, DropSpurious,
    ::testing::Values(SpuriousCase{"short_one_removed_and_renumbered",
                                   {{0, 10, 0}, {10, 12.5f, 1}, {12.5f, 16.5f, 2}},
                                   {{0, 10, 0}, {12.5f, 16.5f, 1}}},
                      SpuriousCase{"all_short_unchanged", {{0, 1, 0}, {1, 2, 3}}, {{0, 1, 0}, {1, 2, 3}}},
                      SpuriousCase{"single_short_speaker_unchanged", {{0, 0.5f, 4}}, {{0, 0.5f, 4}}},
                      SpuriousCase{
                          "first_kept_becomes_zero", {{0, 1, 0}, {1, 5, 2}, {5, 9, 1}}, {{1, 5, 0}, {5, 9, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-diar-engine", {"models"});
    base_ = root_ / "models";
    // The 8 is a processor count passed in by hand, so the thread count is 6 whatever machine runs
    // the tests.
    auto made = DiarizationEngine::create(base_, 8);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use engine_
    // without checking it for null.
    ASSERT_TRUE(made) << made.error();
    engine_ = *made;
  }
  void TearDown() override { fakes::remove_temp_home(root_); }

  std::filesystem::path root_, base_;
  std::shared_ptr<DiarizationEngine> engine_;
};

TEST_F(EngineTest, EmptyInputNeedsNoModel) {
  EXPECT_EQ(engine_->diarize_16k({}), Segments{});
  // The named model is not installed, yet the call succeeds: empty input is answered before any
  // model is looked up.
  EXPECT_EQ(engine_->diarize_16k_with_options("nemotron-3-diarization", {}, 3, std::nullopt), Segments{});
  // Two samples are enough to reach the check for a loaded model.
  auto none = engine_->diarize_16k({0.1f, 0.2f});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No diarization model loaded");
  EXPECT_EQ(engine_->threads(), 6);
}

TEST_F(EngineTest, MissingFilesAreNotAvailableAndTheLoadedModelStays) {
  diarization_test::install_bundle(base_);
  ASSERT_TRUE(engine_->load(diarization_test::kBundleId));
  // Availability is checked before the current model is given up, so the bundle loaded above is
  // still in place afterwards.
  auto missing = engine_->load("nemotron-3-diarization");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Diarization model 'nemotron-3-diarization' is not available (status: Missing)");
  EXPECT_EQ(engine_->current_model_id(), diarization_test::kBundleId);
  // The trailing space is deliberate: ids are compared exactly and not trimmed.
  auto unknown = engine_->load("nemotron-3-diarization ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Diarization model 'nemotron-3-diarization ' not in catalog");
}

TEST_F(EngineTest, AlternatingTonesAreTwoSpeakersInOrderOnTheStreamingModel) {
  diarization_test::install_sortformer(base_);
  ASSERT_TRUE(engine_->load("nemotron-3-diarization"));
  ASSERT_TRUE(engine_->load("nemotron-3-diarization"));  // already loaded: nothing rebuilt
  // Four tones of five seconds each, from two alternating sources. Turn 2, for example, should be
  // speaker 0 from about 10 to 15 seconds.
  auto turns = engine_->diarize_16k(diarization_test::alternating_tones(4, 5.0));
  ASSERT_TRUE(turns) << turns.error();
  ASSERT_EQ(turns->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Numbers follow first appearance, so the first tone is speaker 0 and even turns share it.
    EXPECT_EQ((*turns)[i].speaker, i % 2) << i;
    EXPECT_NEAR((*turns)[i].start, 5.0 * i, 0.3) << i;
    EXPECT_NEAR((*turns)[i].end, 5.0 * (i + 1), 0.3) << i;
  }
}

TEST_F(EngineTest, AlternatingTonesAreTwoSpeakersInOrderOnTheClusteringBundle) {
  diarization_test::install_bundle(base_);
  ASSERT_TRUE(engine_->load(diarization_test::kBundleId));
  auto turns = engine_->diarize_16k(diarization_test::alternating_tones(4, 5.0));
  ASSERT_TRUE(turns) << turns.error();
  ASSERT_EQ(turns->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*turns)[i].speaker, i % 2) << i;
    // Starts may be off by 0.5 seconds here, against 0.3 for the streaming model, and ends are not
    // compared.
    EXPECT_NEAR((*turns)[i].start, 5.0 * i, 0.5) << i;
  }
  // Told to expect one speaker, the bundle puts every turn on one.
  auto one = engine_->diarize_16k_with_options(diarization_test::kBundleId, diarization_test::alternating_tones(4, 5.0),
                                               0, std::nullopt);
  ASSERT_TRUE(one) << one.error();
  // The call passes a count of 0, which has to end as a single speaker. It must not mean automatic
  // counting, which finds two speakers in the same audio above.
  std::set<std::uint32_t> speakers;
  for (const auto& turn : *one) speakers.insert(turn.speaker);
  EXPECT_EQ(speakers, (std::set<std::uint32_t>{0}));
}

TEST_F(EngineTest, OptionsOnTheStreamingModelLoadItAndKeepIt) {
  diarization_test::install_sortformer(base_);
  diarization_test::install_bundle(base_);
  ASSERT_TRUE(engine_->load(diarization_test::kBundleId));
  // The bundle is loaded at this point, so the call has to switch models by itself. The count of 5
  // does not split the audio further: two tones still give two turns.
  auto turns =
      engine_->diarize_16k_with_options("nemotron-3-diarization", diarization_test::alternating_tones(2, 5.0), 5, 0.5f);
  ASSERT_TRUE(turns) << turns.error();
  EXPECT_EQ(turns->size(), 2u);
  EXPECT_EQ(engine_->current_model_id(), "nemotron-3-diarization");
}

TEST_F(EngineTest, AnInferenceThatEndsAbnormallyBreaksTheSlot) {
  diarization_test::install_sortformer(base_);
  ASSERT_TRUE(engine_->load("nemotron-3-diarization"));
  // Only the next inference is made to fail. The same error for the second call below therefore
  // comes from the state left behind, not from another injected failure.
  engine_->fail_next_inference_for_tests();
  auto failed = engine_->diarize_16k({0.1f});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Diarization task panicked: inference ended abnormally");
  EXPECT_EQ(engine_->diarize_16k({0.1f}).error(), "Diarization engine mutex poisoned");
  // Loading the same model again does not repair the engine either.
  EXPECT_EQ(engine_->load("nemotron-3-diarization").error(), "Diarization engine mutex poisoned");
  // Unlike load and diarize, unloading still works in this state, and it clears the model id.
  engine_->unload();
  EXPECT_EQ(engine_->current_model_id(), std::nullopt);
}

TEST(Clustering, PowersetClassesAndCuts) {
  // Lists the sets of at most two out of three speakers, by size and then in number order: one
  // empty, three single and three pairs, seven in all. The order is part of the check.
  EXPECT_EQ(clustering::powerset_classes(3, 2),
            (std::vector<std::vector<int>>{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}}));
  // The first two vectors point almost the same way, the next two almost along the other axis, and
  // the last one opposite to the first.
  const std::vector<std::vector<float>> prints{{1, 0}, {0.9f, 0.1f}, {0, 1}, {0.1f, 0.9f}, {-1, 0}};
  // With -1 no number of clusters is given and the 0.7 threshold decides, which leaves three
  // groups. Labels follow first appearance.
  EXPECT_EQ(clustering::agglomerate(prints, -1, 0.7f), (std::vector<int>{0, 0, 1, 1, 2}));
  EXPECT_EQ(clustering::agglomerate(prints, 2, 0.7f).size(), 5u);
  // A given count overrides the threshold: the same prints that form three groups above are merged
  // into exactly two.
  auto two = clustering::agglomerate(prints, 2, 0.7f);
  EXPECT_EQ(std::set<int>(two.begin(), two.end()).size(), 2u);
  // A count above the number of prints is held at that number, so each of the five stays alone.
  EXPECT_EQ(clustering::agglomerate(prints, 99, 0.7f), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(clustering::agglomerate(prints, 1, 0.7f), (std::vector<int>(5, 0)));
}

// Real speaker models, named by PARVOLEN_TEST_DIARIZATION_MODEL: a streaming model file, or a clustering
// bundle folder (segmentation/model.onnx or segmentation.onnx, and embedding.onnx).
class RealWeights : public EngineTest {
 protected:
  // The named model installed under its catalogue id; none when the variable names nothing usable.
  std::optional<std::string> install(const std::filesystem::path& source) {
    namespace fs = std::filesystem;
    // A single file is taken as the streaming model, anything else as a bundle folder. The link
    // target is made absolute because a relative one would be resolved from the link's own folder.
    if (fs::is_regular_file(source)) {
      fs::create_directories(base_ / "nemotron-3-diarization");
      fs::create_symlink(fs::absolute(source), base_ / "nemotron-3-diarization" / "model.onnx");
      return "nemotron-3-diarization";
    }
    const fs::path segmentation = fs::exists(source / "segmentation" / "model.onnx")
                                      ? source / "segmentation" / "model.onnx"
                                      : source / "segmentation.onnx";
    // Both parts are needed. The caller turns the empty result into a test failure that quotes the
    // variable's value.
    if (!fs::exists(segmentation) || !fs::exists(source / "embedding.onnx")) return std::nullopt;
    const fs::path bundle = base_ / diarization_test::kBundleId;
    fs::create_directories(bundle / "segmentation");
    fs::create_symlink(fs::absolute(segmentation), bundle / "segmentation" / "model.onnx");
    fs::create_symlink(fs::absolute(source / "embedding.onnx"), bundle / "embedding.onnx");
    return diarization_test::kBundleId;
  }
  // A synthetic voice unlike the recorded one, at 16 kHz.
  std::vector<float> other_voice(const std::string& text) {
    // espeak-ng picks its own sample rate, so sox converts the raw file to 16 kHz mono. An empty
    // result means that a tool could not be run, timed out or failed.
    const auto raw = root_ / "voice-raw.wav", voice = root_ / "voice.wav";
    auto spoken = core::run_process({"espeak-ng", "-v", "en-us+f3", "-s", "150", "-w", raw.string(), text}, {},
                                    std::chrono::seconds(30));
    if (!spoken || spoken->exit_code != 0) return {};
    auto converted = core::run_process({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", voice.string()}, {},
                                       std::chrono::seconds(30));
    if (!converted || converted->exit_code != 0) return {};
    return fakes::read_wav(voice).samples;
  }
};

// The speaker with the most time inside [from, to), in seconds.
std::optional<std::uint32_t> main_speaker(const Segments& turns, double from, double to) {
  std::map<std::uint32_t, double> spoken;
  for (const auto& turn : turns) {
    // The shared time is the earlier end minus the later start. A turn from 4 to 9 against a
    // window from 5 to 8 gives 8 - 5 = 3; a turn outside the window gives zero or less and is
    // ignored.
    const double overlap = std::min<double>(to, turn.end) - std::max<double>(from, turn.start);
    if (overlap > 0) spoken[turn.speaker] += overlap;
  }
  if (spoken.empty()) return std::nullopt;
  // On a tie the lowest speaker number wins, because the map is sorted and max_element returns the
  // first maximum.
  return std::max_element(spoken.begin(), spoken.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

TEST_F(RealWeights, ARecordedAndASyntheticVoiceAreTwoSpeakers) {
  const char* named = std::getenv("PARVOLEN_TEST_DIARIZATION_MODEL");
  // An unset or empty variable skips the test, but one that names something unusable fails it
  // below.
  if (!named || !*named) GTEST_SKIP() << "PARVOLEN_TEST_DIARIZATION_MODEL names no speaker model";
  const auto id = install(named);
  ASSERT_TRUE(id) << named << " is neither a model file nor a bundle folder";
  auto loaded = engine_->load(*id);
  ASSERT_TRUE(loaded) << loaded.error();

  const auto jfk = fakes::read_wav(std::filesystem::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav");
  // The spans below are computed at 16,000 samples per second, so another rate would shift them
  // all.
  ASSERT_EQ(jfk.rate, 16000u);
  const auto voice = other_voice("The quarterly numbers are in, and the team has done better than we planned.");
  // Asks for more than three seconds of speech, and also catches the empty vector that other_voice
  // returns on failure.
  ASSERT_GT(voice.size(), 16000u * 3) << "espeak-ng or sox failed";
  // Recorded voice, synthetic voice, recorded voice again, synthetic voice again.
  const std::size_t half = jfk.samples.size() / 2;
  std::vector<float> meeting(jfk.samples.begin(), jfk.samples.begin() + half);
  std::vector<std::pair<double, double>> spans;
  // Appends a piece and records its span in seconds, reading the length before and after, so spans
  // join without gaps. The iterators must not point into meeting, whose storage can move during
  // the insert.
  auto add = [&](auto first, auto last) {
    const double start = static_cast<double>(meeting.size()) / 16000;
    meeting.insert(meeting.end(), first, last);
    spans.emplace_back(start, static_cast<double>(meeting.size()) / 16000);
  };
  // The first half was placed when meeting was constructed, so its span is entered by hand, ahead
  // of the others.
  spans.emplace_back(0.0, static_cast<double>(half) / 16000);
  add(voice.begin(), voice.end());
  add(jfk.samples.begin() + half, jfk.samples.end());
  add(voice.begin(), voice.end());

  auto turns = engine_->diarize_16k(meeting);
  ASSERT_TRUE(turns) << turns.error();
  std::vector<std::optional<std::uint32_t>> speakers;
  for (const auto& [from, to] : spans) speakers.push_back(main_speaker(*turns, from, to));
  // Checked before the comparisons, because two spans without any speaker would otherwise compare
  // as equal.
  for (const auto& speaker : speakers) ASSERT_TRUE(speaker);
  // Which number a voice gets is left open; only same and different voices are compared.
  EXPECT_EQ(speakers[0], speakers[2]);
  EXPECT_EQ(speakers[1], speakers[3]);
  EXPECT_NE(speakers[0], speakers[1]);
}

}  // namespace
}  // namespace diarization_engine
