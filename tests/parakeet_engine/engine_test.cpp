/*
 * Checks how the engine loads, replaces and unloads models, and what its transcription calls
 * return, using tiny generated networks inside a temporary home. Models become loadable only after
 * their files are on disk and discovery has run, so the tests install, discover and load in that
 * order. Input samples are scripts: each value selects the row that the fake decoder plays for one
 * frame. Tests that read the log create their sink right before the call they examine.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "fixture.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_test {
namespace {

constexpr const char* kRazed = "razed-azurar-pro-int8";

class Engine : public ParakeetFixture {
 protected:
  void SetUp() override {
    ParakeetFixture::SetUp();
    engine_ = start();
    ASSERT_TRUE(engine_);
  }
  std::shared_ptr<parakeet_engine::ParakeetEngine> engine_;
};

TEST_F(Engine, LoadsOnlyWhatDiscoveryFoundAvailable) {
  install_razed();
  // The files are in place, but discovery has not run yet, so the engine doesn't know the name.
  EXPECT_EQ(engine_->load_model(kRazed).error(), "Model razed-azurar-pro-int8 not found");
  engine_->discover_models();
  // After discovery the name is known but has no files, which gives a different error from an
  // unknown name.
  EXPECT_EQ(engine_->load_model("canary-1b-v2-int8").error(), "Parakeet model canary-1b-v2-int8 is not downloaded");
  ASSERT_TRUE(engine_->load_model(kRazed).has_value());
  EXPECT_TRUE(engine_->is_model_loaded());
  EXPECT_EQ(engine_->get_current_model(), kRazed);

  core::log::CaptureSink logs;
  ASSERT_TRUE(engine_->load_model(kRazed).has_value());
  EXPECT_TRUE(logs.contains("Parakeet model razed-azurar-pro-int8 is already loaded, skipping reload"));
  // The absence of this line shows that the second call returned before any file was opened again.
  EXPECT_FALSE(logs.contains("Loading Parakeet model: "));
}

TEST_F(Engine, AFailedOpenLeavesNothingLoaded) {
  install_razed();
  fs::path v3 = engine_dir() / "parakeet-tdt-0.6b-v3-int8";
  for (auto [file, size] :
       std::vector<std::pair<const char*, std::uint64_t>>{{"encoder-model.int8.onnx", 580000000},
                                                          {"decoder_joint-model.int8.onnx", 8000000},
                                                          {"nemo128.onnx", 100000},
                                                          {"vocab.txt", 5000}}) {
    write_sparse(v3 / file, size);  // the right sizes, but no model inside
  }
  engine_->discover_models();
  // A working model is loaded first, so the checks at the end show that a failed load also drops
  // the previous one.
  ASSERT_TRUE(engine_->load_model(kRazed).has_value());
  auto failed = engine_->load_model("parakeet-tdt-0.6b-v3-int8");
  ASSERT_FALSE(failed.has_value());
  // The folder's first file to open is named with what the runtime said of it.
  EXPECT_TRUE(failed.error().starts_with(
      "Failed to load Parakeet model parakeet-tdt-0.6b-v3-int8: ORT error in encoder-model.int8.onnx: "))
      << failed.error();
  EXPECT_NE(failed.error().find("Protobuf parsing failed"), std::string::npos) << failed.error();
  EXPECT_FALSE(engine_->is_model_loaded());
  EXPECT_FALSE(engine_->get_current_model().has_value());
}

TEST_F(Engine, UnloadReportsWhetherSomethingWasLoaded) {
  install_razed();
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model(kRazed).has_value());
  core::log::CaptureSink logs;
  EXPECT_TRUE(engine_->unload_model());
  EXPECT_TRUE(logs.contains("Parakeet model unloaded"));
  // Without this the message from the first unload would still be in the sink and the last check
  // would fail.
  logs.clear();
  EXPECT_FALSE(engine_->unload_model());
  EXPECT_FALSE(logs.contains("Parakeet model unloaded"));
}

TEST_F(Engine, TranscribesWithWordTimes) {
  EXPECT_EQ(engine_->transcribe_audio_with_language(frames({1}), std::nullopt).error(),
            "No Parakeet model loaded. Please load a model first.");
  install_razed();
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model(kRazed).has_value());

  auto words = engine_->transcribe_audio_with_words(frames({0, 1, 2, 6, 6, 3, 0}), std::nullopt);
  ASSERT_TRUE(words.has_value()) << words.error();
  EXPECT_EQ(words->first, "Hallo Welt");
  ASSERT_EQ(words->second.size(), 2u);
  EXPECT_EQ(words->second[0].text, "Hallo");
  // A frame lasts 0.08 s: "Hallo" starts on frame 1 and "Welt" on frame 5, which gives 0.40.
  EXPECT_NEAR(words->second[0].start, 0.08, 1e-6);
  EXPECT_EQ(words->second[1].text, "Welt");
  EXPECT_NEAR(words->second[1].start, 0.40, 1e-6);

  // The message is logged at debug level. The level is global, so it is set back before the
  // checks, where a failing ASSERT would leave the test early.
  core::log::set_max_level(core::log::Level::debug);
  core::log::CaptureSink logs;
  auto text = engine_->transcribe_audio_with_language(frames({1}), "de");
  core::log::set_max_level(core::log::Level::info);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Hal");
  EXPECT_TRUE(logs.contains("Parakeet TDT has no language prompt - ignoring preference 'de'"));
}

TEST_F(Engine, DictationKeepsTheBiasedTextOnlyWhenItChangedVocabularyWords) {
  EXPECT_EQ(engine_->transcribe_dictation(frames({1}), std::nullopt, {"Hallo"}).error(), "No model loaded");
  install_razed();
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model(kRazed).has_value());
  // Plain "Halo" is an everyday word of its own, not a misheard "Hallo"; plain "the" is another word: the
  // plain text stays.
  core::log::CaptureSink logs;
  EXPECT_EQ(engine_->transcribe_dictation(frames({11, 12}), std::nullopt, {"Hallo"}), "Halo");
  EXPECT_EQ(engine_->transcribe_dictation(frames({9, 10}), std::nullopt, {"Hallo"}), "the");
  EXPECT_TRUE(logs.contains("Dictation: kept ordinary recognition; vocabulary decoding changed unrelated words"));
  // With no vocabulary there is nothing to bias towards, and the plain text is returned.
  EXPECT_EQ(engine_->transcribe_dictation(frames({9, 10}), std::nullopt, {}), "the");
}

TEST(WordTimes, SpacesOpenWordsAndExtraTokensAreDropped) {
  // Five tokens but four times: " x" has none and is dropped. The lone space makes no word, "!"
  // joins "Welt", and the first token opens a word even without a leading space.
  auto words = parakeet_engine::words_from_tokens({"lo", " ", " Welt", "!", " x"}, {0.1f, 0.2f, 0.3f, 0.4f});
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "lo");
  EXPECT_EQ(words[1].text, "Welt!");
  EXPECT_NEAR(words[1].start, 0.3, 1e-6);
}

}  // namespace
}  // namespace parakeet_test
