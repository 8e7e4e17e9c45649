/*
 * Checks the parts of model loading and decoding directly, without the engine: the vocabulary
 * parser, the text clean-up, the choice of the best score, and the decoder loop with its frame
 * times. The decoder tests share one model made of small generated networks, where each input
 * sample scripts one frame. Tests that need a damaged folder copy the generated files to a
 * temporary directory first, so that the originals stay intact. The last test opens real weights
 * and is skipped unless an environment variable names a folder.
 */
#include "parakeet_engine/model.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "fixture.h"
#include "parakeet_engine/canary.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_test {
namespace {

using parakeet_engine::ParakeetError;
using parakeet_engine::ParakeetModel;

TEST(Vocabulary, ReadsTheFileFormat) {
  auto v = parakeet_engine::parse_vocab("<unk> 0\n\xE2\x96\x81the 5\n<blk> 7\n");
  // The list is sized by the highest id plus one, here 7 + 1, and ids that no line names hold
  // empty strings. The three bytes of U+2581 become a plain space.
  ASSERT_EQ(v.tokens.size(), 8u);
  EXPECT_EQ(v.tokens[5], " the");
  for (int i : {1, 2, 3, 4, 6}) EXPECT_EQ(v.tokens[i], "") << i;
  EXPECT_EQ(v.blank_id, 7);
}

TEST(Vocabulary, SkipsMalformedLinesAndLetTheLaterLineWin) {
  auto v = parakeet_engine::parse_vocab(
      "alone\n"      // one field
      "bad x1\n"     // not a number
      "neg -3\n"     // no sign but a plus
      "a +12\r\n"    // plus sign, CR dropped
      "b 2 extra\n"  // later fields ignored
      "c 2   \n"     // trailing blanks trimmed, same id: later wins
      " 3\n"         // empty token text
      "<blk> 4");
  ASSERT_EQ(v.tokens.size(), 13u);
  EXPECT_EQ(v.tokens[12], "a");
  EXPECT_EQ(v.tokens[2], "c");
  EXPECT_EQ(v.tokens[3], "");
  EXPECT_EQ(v.blank_id, 4);
  // Even an empty file yields one entry, which fits a highest id that starts at 0.
  EXPECT_EQ(parakeet_engine::parse_vocab("").tokens.size(), 1u);
  EXPECT_FALSE(parakeet_engine::parse_vocab("a 1\n").blank_id.has_value());
}

TEST(TokenText, TidiesSpacesAroundWords) {
  struct Row {
    std::vector<std::string> tokens;
    std::string text;
  };
  // The rows cover an empty list, a space before punctuation, doubled blanks, a trailing blank,
  // leading white space and multi-byte letters, which must pass through unchanged.
  std::vector<Row> rows = {
      {{}, ""},
      {{" Hello", " world", " ,", "!"}, "Hello world,!"},
      {{"a", " ", " b"}, "a b"},
      {{" a", " b", " "}, "a b"},
      {{"\tword"}, "word"},
      {{" gr\xC3\xBC\xC3\x9F", " dich"}, "gr\xC3\xBC\xC3\x9F dich"},
  };
  for (const auto& row : rows) EXPECT_EQ(parakeet_engine::decode_token_text(row.tokens), row.text);
}

TEST(PlainChoice, TiesGoHighNonFiniteNeverWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The second argument is the answer when no score is finite, as in the last case. Of the two
  // scores of 3.0 the later index wins.
  EXPECT_EQ(parakeet_engine::plain_choice({1.0f, 3.0f, 3.0f, 2.0f}, 9), 2);
  EXPECT_EQ(parakeet_engine::plain_choice({1.0f, nan, 0.5f}, 9), 0);
  EXPECT_EQ(parakeet_engine::plain_choice({inf, 1.0f}, 9), 1);
  EXPECT_EQ(parakeet_engine::plain_choice({nan, -inf}, 9), 9);
}

// Opening the networks is the costly step, so the suite does it once and the tests share the
// model. No test may rely on state left by another.
class TdtModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = ParakeetModel::create(generated_models() / "tdt", true);
    ASSERT_TRUE(made.has_value()) << made.error().message() << ": " << made.error().cause();
    model_ = new ParakeetModel(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  parakeet_engine::TimestampedResult run(std::vector<float> samples) {
    // The empty list of terms means plain decoding without bias.
    auto result = model_->transcribe_samples_biased(std::move(samples), {});
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message() + ": " + result.error().cause());
    // After a recorded failure the test continues with an empty result rather than reading a value
    // that isn't there.
    return result.value_or(parakeet_engine::TimestampedResult{});
  }
  static ParakeetModel* model_;
};
ParakeetModel* TdtModel::model_ = nullptr;

TEST_F(TdtModel, EmitsTokensWithFrameTimes) {
  // Frames 3 and 4 would emit " the" if the blank's duration 3 did not skip them.
  auto r = run(frames({0, 1, 2, 6, 6, 3, 0}));
  EXPECT_EQ(r.tokens, (std::vector<std::string>{" Hal", "lo", " Welt"}));
  EXPECT_EQ(r.text, "Hallo Welt");
  EXPECT_EQ(r.timestamps, (std::vector<float>{1 * 0.08f, 2 * 0.08f, 5 * 0.08f}));
  auto words = parakeet_engine::words_from_tokens(r.tokens, r.timestamps);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "Hallo");
  // The start is a float widened to double. Comparing it with the double 0.08 would fail, so the
  // expected value takes the same route.
  EXPECT_DOUBLE_EQ(words[0].start, static_cast<double>(0.08f));
  EXPECT_EQ(words[1].text, "Welt");
  EXPECT_DOUBLE_EQ(words[1].start, static_cast<double>(5 * 0.08f));
}

TEST_F(TdtModel, AThirdTokenOnOneFrameMovesOn) {
  // Row 4 keeps emitting " the" without advancing. After three tokens the decoder leaves the frame
  // by itself; without that limit it would never finish. All three carry the time of frame 0.
  auto r = run(frames({4, 0}));
  EXPECT_EQ(r.tokens, (std::vector<std::string>(3, " the")));
  EXPECT_EQ(r.timestamps, (std::vector<float>(3, 0.0f)));
  EXPECT_EQ(r.text, "the the the");
}

TEST_F(TdtModel, ChoosesTheHigherIdOnATieAndNeverNaN) {
  auto r = run(frames({5}));
  EXPECT_EQ(r.tokens, (std::vector<std::string>{"lo"}));
}

TEST_F(TdtModel, DurationIndexAboveFourAdvancesOneFrame) {
  auto r = run(frames({7, 1}));
  EXPECT_EQ(r.tokens, (std::vector<std::string>{" Hal"}));
  // Row 7 emits nothing and moves on by a single frame, so " Hal" from the next one starts at 1 x
  // 0.08 s.
  EXPECT_EQ(r.timestamps, (std::vector<float>{0.08f}));
}

TEST_F(TdtModel, BlankOnlyAndEmptyInputGiveNoText) {
  core::log::set_max_level(core::log::Level::debug);
  core::log::CaptureSink logs;
  auto r = run(frames({8, 0, 0}));
  EXPECT_EQ(r.text, "");
  EXPECT_TRUE(r.tokens.empty());
  // Three samples make three encoder frames, the count named in the message.
  EXPECT_TRUE(logs.contains("Parakeet decoded zero tokens (all blank) for audio with 3 encoding timesteps"));
  auto empty = run({});
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(empty.timestamps.empty());
  core::log::set_max_level(core::log::Level::info);
}

TEST_F(TdtModel, FrameTwentyFiveIsTwoSeconds) {
  // Indices 0 to 24 are blank, so the added sample is frame 25, and 25 x 0.08 s = 2 s.
  std::vector<float> samples(25, 0.0f);
  samples.push_back(1.0f);
  auto r = run(samples);
  ASSERT_EQ(r.timestamps.size(), 1u);
  EXPECT_EQ(r.timestamps[0], 2.0f);
}

TEST_F(TdtModel, VocabularyBiasPullsATermIn) {
  // Plain: " the" (5.0) beats " Hal" (4.8); with the term, 4.8 + 0.25 wins and "lo" continues it.
  auto plain = model_->transcribe_samples_biased(frames({9, 10}), {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->text, "the");
  auto biased = model_->transcribe_samples_biased(frames({9, 10}), {"Hallo"});
  ASSERT_TRUE(biased.has_value());
  EXPECT_EQ(biased->text, "Hallo");
}

TEST(TdtLoading, FallsBackToThePlainFilesAndLogsIt) {
  core::log::CaptureSink logs;
  // The flag asks for the quantized files, but this folder holds only the plain ones, so each
  // network falls back on its own.
  auto made = ParakeetModel::create(generated_models() / "tdt", true);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(logs.contains("Quantized model not found, loading regular Parakeet model from encoder-model.onnx..."));
  EXPECT_TRUE(
      logs.contains("Quantized model not found, loading regular Parakeet model from decoder_joint-model.onnx..."));
  EXPECT_TRUE(logs.contains("Loading Parakeet model from nemo128.onnx..."));
  EXPECT_TRUE(logs.contains("Loaded Parakeet vocabulary with 7 tokens, blank_idx=6"));
  EXPECT_TRUE(logs.contains("Parakeet Model 'decoder_joint-model.onnx' input: name=input_states_1"));
}

TEST(TdtLoading, ReportsMissingBlankAndMissingFiles) {
  std::string pattern = (fs::temp_directory_path() / "pvln-tdt-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the name
  // must end in them.
  fs::path dir = ::mkdtemp(pattern.data());
  for (auto& e : fs::directory_iterator(generated_models() / "tdt")) fs::copy_file(e.path(), dir / e.path().filename());
  { std::ofstream(dir / "vocab.txt", std::ios::trunc) << "<unk> 0\na 1\n"; }
  auto no_blank = ParakeetModel::create(dir, false);
  ASSERT_FALSE(no_blank.has_value());
  EXPECT_EQ(no_blank.error().message(), "I/O error in vocab.txt: Missing <blk> token in vocabulary");
  EXPECT_EQ(no_blank.error().cause(), "Missing <blk> token in vocabulary");

  fs::remove(dir / "encoder-model.onnx");
  // The vocabulary still lacks its blank, yet the encoder is what gets reported: the networks are
  // opened before the vocabulary is checked.
  auto no_encoder = ParakeetModel::create(dir, false);
  ASSERT_FALSE(no_encoder.has_value());
  EXPECT_TRUE(no_encoder.error().message().starts_with("ORT error in encoder-model.onnx: Load model from "))
      << no_encoder.error().message();
  fs::remove_all(dir);
}

std::size_t thread_count() {
  // Linux lists one directory per thread of the process here.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Run in a process of its own, since the count of usable processors is read once per process. Confined to one
// processor, a model's three sessions start no pool thread (the runtime's own sizing started two pools of the
// machine's size for each, whose spinning starved the decoder), and the model still transcribes.
TEST(TdtLoading, AProcessConfinedToOneProcessorStartsNoPoolThread) {
  // This style starts the test binary afresh for the child, so no earlier test has read the
  // processor count there. The child narrows its affinity before touching the runtime, and creates
  // the runtime environment before the first count, so that only threads added by the model are
  // measured. Exit code 2 means the affinity calls failed and can't be mistaken for success.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpu_set_t usable;
        CPU_ZERO(&usable);
        if (::sched_getaffinity(0, sizeof usable, &usable) != 0) std::exit(2);
        int first = 0;
        while (!CPU_ISSET(first, &usable)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) std::exit(2);
        core::onnx::env();
        const std::size_t before = thread_count();
        auto model = ParakeetModel::create(generated_models() / "tdt", false);
        const std::size_t added = thread_count() - before;
        std::string text = "no model";
        if (model) {
          auto heard = model->transcribe_samples_biased(frames({0, 1, 2, 6, 6, 3, 0}), {});
          text = heard ? heard->text : heard.error().message();
        }
        std::fprintf(stderr, "added=%zu; %s\n", added, text.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "added=0; Hallo Welt");
}

// A folder whose joint network is really an encoder graph: the model opens, and its first run names the
// tensor the graph lacks.
TEST(ErrorTexts, AWrongGraphNamesTheMissingTensor) {
  std::string pattern = (fs::temp_directory_path() / "pvln-tdt-XXXXXX").string();
  fs::path dir = ::mkdtemp(pattern.data());
  for (auto& e : fs::directory_iterator(generated_models() / "tdt")) fs::copy_file(e.path(), dir / e.path().filename());
  fs::copy_file(dir / "encoder-model.onnx", dir / "decoder_joint-model.onnx", fs::copy_options::overwrite_existing);
  auto swapped = ParakeetModel::create(dir, false);
  // The folder can go before the first run because the opened model no longer needs it, and
  // removing it here cleans up even when a check below fails.
  fs::remove_all(dir);
  std::string message;
  // The wrong graph may be noticed while opening or only on the first run. Either way the message
  // must have one of the three beginnings below.
  if (!swapped) {
    message = swapped.error().message();
  } else {
    auto run = swapped->transcribe_samples_biased(std::vector<float>(16000, 0.0f), {});
    ASSERT_FALSE(run.has_value());
    message = run.error().message();
  }
  EXPECT_TRUE(message.starts_with("Model input not found: ") || message.starts_with("Model output not found: ") ||
              message.starts_with("Failed to get tensor shape for input: "))
      << message;
}

}  // namespace
}  // namespace parakeet_test

namespace parakeet_test {
namespace {

// A real model folder (Parakeet TDT or Canary export) named by PARVOLEN_TEST_PARAKEET_MODEL.
TEST(RealWeights, OpenAndTranscribeSilence) {
  const char* folder = std::getenv("PARVOLEN_TEST_PARAKEET_MODEL");
  // An empty value counts as not set.
  if (!folder || !*folder) GTEST_SKIP() << "PARVOLEN_TEST_PARAKEET_MODEL names no model folder";
  fs::path dir(folder);
  std::vector<float> silence(16000, 0.0f);
  // A separate decoder file marks a Canary export; a Parakeet TDT folder has decoder_joint-model
  // instead.
  if (fs::exists(dir / "decoder-model.int8.onnx") || fs::exists(dir / "decoder-model.onnx")) {
    auto model = parakeet_engine::CanaryModel::create(dir, true);
    ASSERT_TRUE(model.has_value()) << model.error().message() << ": " << model.error().cause();
    auto result = model->transcribe_samples(silence, "en");
    ASSERT_TRUE(result.has_value()) << result.error().message() << ": " << result.error().cause();
    EXPECT_EQ(result->tokens.size(), result->timestamps.size());
    return;
  }
  auto model = ParakeetModel::create(dir, true);
  ASSERT_TRUE(model.has_value()) << model.error().message() << ": " << model.error().cause();
  auto result = model->transcribe_samples_biased(silence, {});
  ASSERT_TRUE(result.has_value()) << result.error().message() << ": " << result.error().cause();
  // What real weights make of silence isn't fixed, so the test checks only that every token has a
  // time and leaves the text alone.
  EXPECT_EQ(result->tokens.size(), result->timestamps.size());
}

}  // namespace
}  // namespace parakeet_test
