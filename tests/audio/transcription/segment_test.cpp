/*
 * Transcribes one segment at a time through transcribe_chunk_with_provider, without the worker
 * around it. Real Whisper and Parakeet engines without a model show how an engine failure is
 * returned to the caller and also sent to the interface, while a fake provider covers the short
 * segment and the vocabulary. The Parakeet engine and the active vocabulary are reached through
 * free functions and outlast a test, so teardown resets both.
 */
#include "audio/transcription/segment_transcription.h"
#include "fixture.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "parakeet_engine/vocabulary.h"
#include "whisper_engine/whisper_engine.h"

namespace live_test {
namespace {

namespace lt = audio::transcription;

class SegmentTranscription : public LiveFixture {
 protected:
  void TearDown() override {
    parakeet_engine::vocabulary::set_active_vocabulary({});
    parakeet_engine::reset_for_tests();
    LiveFixture::TearDown();
  }
  // The size check comes first because errors[0] needs an element. ASSERT_EQ leaves this helper
  // only, and the calling test goes on.
  void expect_reported(const std::string& display) {
    auto errors = shell_.payloads("transcription-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              (Json{{"error", display}, {"userMessage", "Transcription failed: " + display}, {"actionable", true}}));
  }
};

// Local engine failures become engine failures with the engine's text, reported to the interface.
TEST_F(SegmentTranscription, WhisperWithoutModelIsReportedAsEngineFailure) {
  auto whisper = std::make_shared<whisper_engine::WhisperEngine>(root_ / "models");
  auto result = lt::transcribe_chunk_with_provider(lt::TranscriptionEngine{whisper}, segment(3, 0.0), app_);
  ASSERT_FALSE(result);
  const std::string display = "Transcription engine failed: No model loaded. Please load a model first.";
  EXPECT_EQ(result.error().display(), display);
  expect_reported(display);
}

TEST_F(SegmentTranscription, ParakeetWithoutModelIsReportedAsEngineFailure) {
  parakeet_engine::set_models_directory_to(root_ / "models");
  // Starting the engine succeeds without a model; the failure shows up when a segment is
  // transcribed.
  ASSERT_TRUE(parakeet_engine::parakeet_init());
  auto result =
      lt::transcribe_chunk_with_provider(lt::TranscriptionEngine{parakeet_engine::engine()}, segment(3, 0.0), app_);
  ASSERT_FALSE(result);
  const std::string display = "Transcription engine failed: No Parakeet model loaded. Please load a model first.";
  EXPECT_EQ(result.error().display(), display);
  expect_reported(display);
}

TEST_F(SegmentTranscription, EmptySegmentIsTooShortWithoutReport) {
  auto provider = std::make_shared<FakeProvider>();
  auto result = lt::transcribe_chunk_with_provider(
      lt::TranscriptionEngine{std::shared_ptr<lt::TranscriptionProvider>(provider)}, segment(0, 0.0, 0.0, 48000), app_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Audio too short: 0 samples (minimum 1600)");
  // Unlike the engine failures above, a segment that is too short is returned as an error but no
  // event is sent for it.
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(SegmentTranscription, ActiveVocabularyCorrectsTheTrimmedText) {
  parakeet_engine::vocabulary::set_active_vocabulary({"Parvolen"});
  auto provider = std::make_shared<FakeProvider>();
  provider->script({text("  we use parvolen daily ", {{"we", 0.0}}, 0.7f)});
  auto result = lt::transcribe_chunk_with_provider(
      lt::TranscriptionEngine{std::shared_ptr<lt::TranscriptionProvider>(provider)}, segment(1, 0.0), app_);
  ASSERT_TRUE(result) << result.error().display();
  // The surrounding spaces are gone and "parvolen" has taken the spelling of the vocabulary entry.
  // The confidence and the word list come through beside the corrected text.
  EXPECT_EQ(result->text, "we use Parvolen daily");
  EXPECT_EQ(result->confidence, 0.7f);
  EXPECT_EQ(result->words.size(), 1u);
}

}  // namespace
}  // namespace live_test
