/*
 * Tests Canary transcription from its parts up to the whole model. The language rule and the
 * greedy decoding loop run without a model, the loop with a fake step function that records what
 * it is fed. The CanaryOnnx tests share one model loaded from generated files, and check the
 * prompt, the text, the timestamps and the length limit through it. The loading test works on its
 * own copy of those files, because it overwrites some of them.
 */
#include "parakeet_engine/canary.h"

#include <gtest/gtest.h>

#include "app/language.h"
#include "core/log.h"
#include "fixture.h"

namespace parakeet_test {
namespace {

using parakeet_engine::CanaryModel;

// An empty `log` means that nothing is checked; it does not demand silence.
struct LanguageRow {
  std::optional<std::string> requested;
  std::string locale;
  std::string code;
  std::string log;  // a line that must be logged, or empty
};

class CanaryLanguage : public ::testing::TestWithParam<LanguageRow> {};

TEST_P(CanaryLanguage, FollowsTheRequestOrTheInterfaceLocale) {
  const auto& row = GetParam();
  // The sink has to exist before the call, or the line would be missed.
  core::log::CaptureSink logs;
  EXPECT_EQ(parakeet_engine::canary_language(row.requested, row.locale), row.code);
  if (!row.log.empty()) {
    EXPECT_TRUE(logs.contains(row.log)) << row.log;
  }
}

// A request for "auto" is recognised in any case and with spaces around it, and a region is
// dropped, so " AUTO " with "de-AT" gives "de". An explicit but unsupported request goes to
// English and not to the locale: "zh" with "de" gives "en". Some rows give only part of the log
// line, which is enough for the check.
INSTANTIATE_TEST_SUITE_P(
    Rules, CanaryLanguage,
    ::testing::Values(
        LanguageRow{std::nullopt, "de", "de", "Canary cannot auto-detect; using UI locale 'de' as the source language"},
        LanguageRow{"auto", "DE", "de", ""}, LanguageRow{" AUTO ", "de-AT", "de", ""},
        LanguageRow{"automatic", "de_DE", "de", ""}, LanguageRow{"", "de", "de", ""},
        LanguageRow{"auto", "ja", "en",
                    "Canary cannot auto-detect and UI locale 'ja' is unsupported; falling back to English"},
        LanguageRow{"auto", "zh-Hans", "en", "UI locale 'zh-Hans' is unsupported"},
        LanguageRow{"pt-BR", "en", "pt", ""}, LanguageRow{"pt_BR", "en", "pt", ""}, LanguageRow{"bg", "en", "bg", ""},
        LanguageRow{"zh", "de", "en", "Canary does not support language 'zh', falling back to English"},
        LanguageRow{"x-de", "de", "en", "Canary does not support language 'x-de'"}));

TEST(CanaryDecoding, FeedsThePromptOnceThenOneIdWithTheCache) {
  std::vector<std::int64_t> prompt = {1, 2, 3, 4, 6, 6, 8, 9, 10, 11};
  std::vector<std::vector<std::int64_t>> fed;
  std::vector<std::int64_t> past;
  auto step = [&](const std::vector<std::int64_t>& ids, const std::vector<float>&,
                  const std::vector<std::int64_t>& shape) -> parakeet_engine::Result<parakeet_engine::CanaryStep> {
    fed.push_back(ids);
    // The third dimension is the cached length: 0 on the first call, then 10 for the prompt, then
    // 11.
    past.push_back(shape[2]);
    parakeet_engine::CanaryStep out;
    out.row.assign(20, 0.0f);
    // `fed` already holds the current call, so the calls pick 14, 15 and then 12, the end id
    // passed to the decoder.
    out.row[fed.size() < 3 ? 13 + fed.size() : 12] = 1.0f;  // two pieces, then the end id
    // The cache grows by the number of ids just fed: 0 + 10, then 10 + 1, then 11 + 1.
    out.mems_shape = {2, 1, shape[2] + static_cast<std::int64_t>(ids.size()), 4};
    out.mems.assign(static_cast<std::size_t>(2 * out.mems_shape[2] * 4), 0.0f);
    return out;
  };
  auto tokens = parakeet_engine::canary_greedy_decode(prompt, 12, 2, 4, step);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(fed.size(), 3u);
  EXPECT_EQ(fed[0], prompt);
  EXPECT_EQ(fed[1], (std::vector<std::int64_t>{14}));
  EXPECT_EQ(fed[2], (std::vector<std::int64_t>{15}));
  EXPECT_EQ(past, (std::vector<std::int64_t>{0, 10, 11}));
  // The result includes the prompt but not the end id: 10 + 2 = 12.
  EXPECT_EQ(tokens->size(), 12u);
}

TEST(CanaryDecoding, StopsAtTheSequenceLimit) {
  core::log::CaptureSink logs;
  std::size_t calls = 0;
  auto step = [&](const std::vector<std::int64_t>& ids, const std::vector<float>&,
                  const std::vector<std::int64_t>& shape) -> parakeet_engine::Result<parakeet_engine::CanaryStep> {
    ++calls;
    parakeet_engine::CanaryStep out;
    // The end id is 0 in this test and has the lowest score, so only the length limit can stop the
    // loop.
    out.row = {0.0f, 1.0f, 1.0f};  // a tie between 1 and 2: the higher id
    out.mems_shape = {1, 1, shape[2] + static_cast<std::int64_t>(ids.size()), 1};
    return out;
  };
  // The prompt consists of end ids, which shows that only a newly chosen end id stops decoding,
  // not one in the prompt.
  auto tokens = parakeet_engine::canary_greedy_decode(std::vector<std::int64_t>(10, 0), 0, 1, 1, step);
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->size(), 1024u);
  // Each call adds one token to the 10 of the prompt, so 1014 calls fill the 1024.
  EXPECT_EQ(calls, 1014u);
  EXPECT_EQ(tokens->back(), 2);
  EXPECT_TRUE(logs.contains("Canary decoding hit the 1024 token sequence limit before <|endoftext|>"));
}

class CanaryOnnx : public ::testing::Test {
 protected:
  // The model is loaded once for the whole suite. It lives behind a static pointer so that
  // TearDownTestSuite decides when it is destroyed.
  static void SetUpTestSuite() {
    auto made = CanaryModel::create(generated_models() / "canary", true);
    ASSERT_TRUE(made.has_value()) << made.error().message() << ": " << made.error().cause();
    model_ = new CanaryModel(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  static CanaryModel* model_;
};
CanaryModel* CanaryOnnx::model_ = nullptr;

TEST_F(CanaryOnnx, PromptCarriesTheLanguageTwice) {
  auto prompt = model_->prompt("de");
  ASSERT_TRUE(prompt.has_value());
  // The fifth and sixth ids are both 6, the token of the requested language.
  EXPECT_EQ(*prompt, (std::vector<std::int64_t>{1, 2, 3, 4, 6, 6, 8, 9, 10, 11}));
  auto missing = model_->prompt("fr");
  ASSERT_FALSE(missing.has_value());
  // A language without a token in the vocabulary is an error; no unknown token is put in its
  // place.
  EXPECT_EQ(missing.error().cause(), "Missing <|fr|> token in Canary vocabulary");
}

TEST_F(CanaryOnnx, TranscribesInTheRequestedLanguage) {
  // The generated decoder answers by the language at positions 5 and 6 and by the sequence length, so a
  // wrong prompt or a cache that is not carried gives other text.
  auto de = model_->transcribe_samples(std::vector<float>(16000, 0.0f), "de-AT");
  ASSERT_TRUE(de.has_value()) << de.error().message() << ": " << de.error().cause();
  EXPECT_EQ(de->text, "Guten Tag");
  // Tokens keep their leading space, while the text is trimmed.
  EXPECT_EQ(de->tokens, (std::vector<std::string>{" Guten", " Tag"}));
  // Times are spread evenly over the audio at 16000 samples a second: two tokens in one second
  // give 0 and 0.5, and the four tokens in two seconds below give steps of 0.5 as well.
  EXPECT_EQ(de->timestamps, (std::vector<float>{0.0f, 0.5f}));

  auto en = model_->transcribe_samples(std::vector<float>(32000, 0.0f), "en");
  ASSERT_TRUE(en.has_value());
  EXPECT_EQ(en->text, "Hello Tag Guten Hello");
  EXPECT_EQ(en->timestamps, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));

  auto bg = model_->transcribe_samples(std::vector<float>(1600, 0.0f), "bg");
  ASSERT_TRUE(bg.has_value());
  EXPECT_EQ(bg->text, "Tag");  // equal scores go to the higher id
}

TEST_F(CanaryOnnx, AutoUsesTheInterfaceLocale) {
  ASSERT_TRUE(app::set_ui_locale_internal("de-DE").has_value());
  auto de = model_->transcribe_samples(std::vector<float>(1600, 0.0f), std::nullopt);
  // The locale outlives this test, so it is put back before the first assertion on the result; a
  // failure there would otherwise leave German set for later tests.
  ASSERT_TRUE(app::set_ui_locale_internal("en").has_value());
  ASSERT_TRUE(de.has_value());
  EXPECT_EQ(de->text, "Guten Tag");
}

TEST_F(CanaryOnnx, ADecoderThatNeverEndsStopsAtTheLimit) {
  core::log::CaptureSink logs;
  auto pt = model_->transcribe_samples(std::vector<float>(1600, 0.0f), "pt");
  ASSERT_TRUE(pt.has_value());
  // Unlike the decoding loop's result, the transcript leaves out the prompt: 1024 - 10 = 1014.
  EXPECT_EQ(pt->tokens.size(), 1014u);
  EXPECT_TRUE(logs.contains("Canary decoding hit the 1024 token sequence limit"));
}

TEST(CanaryLoading, NeedsTheEndTokenAndTheCacheInput) {
  std::string pattern = (fs::temp_directory_path() / "pvln-canary-XXXXXX").string();
  fs::path dir = ::mkdtemp(pattern.data());
  for (auto& e : fs::directory_iterator(generated_models() / "canary"))
    fs::copy_file(e.path(), dir / e.path().filename());
  { std::ofstream(dir / "vocab.txt", std::ios::trunc) << "<unk> 0\n"; }
  // The vocabulary now holds a single token, so creation fails on the missing end token.
  auto no_eos = CanaryModel::create(dir, false);
  ASSERT_FALSE(no_eos.has_value());
  EXPECT_EQ(no_eos.error().cause(), "Missing <|endoftext|> token in Canary vocabulary");
  // The TDT decoder-joint has no "decoder_mems".
  fs::copy_file(generated_models() / "tdt" / "vocab.txt", dir / "vocab.txt", fs::copy_options::overwrite_existing);
  { std::ofstream(dir / "vocab.txt", std::ios::app) << "<|endoftext|> 7\n"; }
  fs::copy_file(generated_models() / "tdt" / "decoder_joint-model.onnx", dir / "decoder-model.onnx",
                fs::copy_options::overwrite_existing);
  // The vocabulary has an end token again, so loading gets past that check and fails on the
  // decoder's inputs instead.
  auto no_mems = CanaryModel::create(dir, false);
  ASSERT_FALSE(no_mems.has_value());
  EXPECT_EQ(no_mems.error().message(), "Model input not found: decoder_mems in decoder-model.onnx");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace parakeet_test
