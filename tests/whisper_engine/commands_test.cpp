/*
 * Calls the Whisper commands by name through the fixture's dispatcher and compares the returned
 * JSON, the exact error texts and the emitted events, without running a speech model. The cases
 * move from a process with no engine, through a stored models folder, to an engine made by
 * whisper_init. The folder is stored before whisper_init runs, and the load and delete tests then
 * list the models so that the engine has statuses to judge by. One test builds its own engine
 * instead, because it sets statuses by hand.
 */
#include "core/log.h"
#include "platform/launcher/launcher.h"
#include "whisper_engine/fixture.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine_test {
namespace {

using namespace whisper_engine;

class WhisperCommandsTest : public WhisperFixture {};

TEST_F(WhisperCommandsTest, BeforeInitTheEngineCommandsFail) {
  for (const char* name : {"whisper_is_model_loaded", "whisper_get_current_model", "whisper_get_models_directory",
                           "whisper_validate_model_ready"}) {
    EXPECT_EQ(failure(name), "Whisper engine not initialized") << name;
  }
  EXPECT_EQ(failure("whisper_load_model", {{"modelName", "tiny"}}), "Whisper engine not initialized");
  EXPECT_EQ(failure("whisper_transcribe_audio", {{"audioData", Json::array({0.0, 0.1})}}),
            "Whisper engine not initialized");
  EXPECT_EQ(failure("whisper_download_model", {{"modelName", "tiny"}}), "Whisper engine not initialized");
  // With an engine a refused load emits a started and a failed event; without one the commands
  // return before emitting anything.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(ok("whisper_has_available_models"), false);
  EXPECT_EQ(ok("transcription_set_context_bias", {{"context", "x"}}), nullptr);
  EXPECT_EQ(failure("open_models_folder"), "Models directory not initialized");
  // Resetting the language without an engine must neither fail nor create one.
  reset_whisper_auto_language();
  EXPECT_EQ(engine(), nullptr);
}

TEST_F(WhisperCommandsTest, ListingWorksWithoutAnEngine) {
  set_models_directory();
  // The file holds a four-byte header and a hole of 200 MiB in all, which is enough for this
  // listing to call it Available.
  write_sparse(models_dir() / "ggml-base.bin", 200 * 1048576);
  auto list = ok("whisper_get_available_models");
  ASSERT_EQ(list.size(), 12u);
  // The index ties this test to the order of the catalogue as well as to its 12 rows.
  EXPECT_EQ(list[1]["status"], "Available");
}

TEST_F(WhisperCommandsTest, InitCreatesOneEngineOnTheModelsFolder) {
  set_models_directory();
  EXPECT_EQ(ok("whisper_init"), nullptr);
  // Holding this pointer keeps the first engine alive, so a second one could not reuse its address
  // and pass the comparison.
  auto first = engine();
  EXPECT_EQ(ok("whisper_init"), nullptr);
  EXPECT_EQ(engine(), first);
  EXPECT_EQ(ok("whisper_get_models_directory"), models_dir().string());
  EXPECT_EQ(ok("whisper_is_model_loaded"), false);
  EXPECT_EQ(ok("whisper_get_current_model"), nullptr);
  EXPECT_EQ(ok("whisper_has_available_models"), false);
}

TEST_F(WhisperCommandsTest, WithoutAModelTranscriptionAndReadinessFail) {
  set_models_directory();
  ok("whisper_init");
  // The missing model is reported even though the audio is empty too, so that check comes first.
  EXPECT_EQ(failure("whisper_transcribe_audio", {{"audioData", Json::array()}}),
            "Transcription failed: No model loaded. Please load a model first.");
  // A run refused for want of a model is not counted, unlike empty audio given to a loaded model.
  EXPECT_EQ(engine()->transcription_count(), 0u);
  EXPECT_EQ(failure("whisper_validate_model_ready"),
            "No Whisper models are available. Please download a model to enable transcription.");
}

TEST_F(WhisperCommandsTest, LoadFailureEmitsStartedThenFailed) {
  set_models_directory();
  ok("whisper_init");
  ok("whisper_get_available_models");
  EXPECT_EQ(failure("whisper_load_model", {{"modelName", "base"}}),
            "Failed to load model: Model base is not downloaded");
  // The events are copied before the second failing load below, so the two counted here belong to
  // "base" alone.
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "model-loading-started");
  EXPECT_EQ(events[0].payload, Json({{"modelName", "base"}}));
  EXPECT_EQ(events[1].name, "model-loading-failed");
  EXPECT_EQ(events[1].payload["error"], "Failed to load model: Model base is not downloaded");
  EXPECT_EQ(failure("whisper_load_model", {{"modelName", "nope"}}), "Failed to load model: Model nope not found");
}

TEST_F(WhisperCommandsTest, LoadRefusesEveryStatusButAvailable) {
  WhisperEngine engine(models_dir());
  engine.discover_models();
  struct Row {
    ModelStatus status;
    std::string text;
  };
  for (const auto& row : std::vector<Row>{{Downloading{40}, "Model tiny is currently downloading"},
                                          {Error{"boom"}, "Model tiny has error: boom"},
                                          {Corrupted{1, 2}, "Model tiny is corrupted and cannot be loaded"}}) {
    // The status is set directly and no file exists, so the refusal can only come from the stored
    // status.
    engine.set_model_status("tiny", row.status);
    EXPECT_EQ(engine.load_model("tiny").error(), row.text);
  }
}

TEST_F(WhisperCommandsTest, DeleteByStatus) {
  set_models_directory();
  ok("whisper_init");
  write_sparse(models_dir() / "ggml-base.bin", 50 * 1048576);  // short of 127 MiB: corrupted
  // 69,206,016 bytes is 66 MiB, and the listing takes this file as Available.
  write_blank_model(models_dir() / "ggml-tiny.bin", 69'206'016);
  ok("whisper_get_available_models");
  EXPECT_EQ(ok("whisper_delete_corrupted_model", {{"modelName", "base"}}),
            "Successfully deleted corrupted model 'base'");
  EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.bin"));
  // The file goes without a new listing, so the engine still holds tiny as Available; deleting a
  // model whose file is already gone has to succeed.
  fs::remove(models_dir() / "ggml-tiny.bin");
  EXPECT_EQ(ok("whisper_delete_corrupted_model", {{"modelName", "tiny"}}), "Successfully deleted model 'tiny'");
  EXPECT_EQ(failure("whisper_delete_corrupted_model", {{"modelName", "small"}}),
            "Failed to delete model: Can only delete corrupted or available models. Model 'small' has status: Missing");
  EXPECT_EQ(failure("whisper_delete_corrupted_model", {{"modelName", "zzz"}}),
            "Failed to delete model: Model 'zzz' not found");
  // No listing ran after the deletions, so the Missing statuses were set by the delete command
  // itself.
  auto map = engine()->model_map();
  EXPECT_EQ(map.at("base").status, ModelStatus{Missing{}});
  EXPECT_EQ(map.at("tiny").status, ModelStatus{Missing{}});
}

TEST_F(WhisperCommandsTest, ContextBiasReachesTheEngine) {
  set_models_directory();
  ok("whisper_init");
  ok("transcription_set_context_bias", {{"context", "  Board meeting  "}});
  // The context is trimmed, then joined to the vocabulary with a comma, context first; a null
  // context later removes its own part only.
  EXPECT_EQ(engine()->combined_bias(), "Board meeting");
  set_whisper_vocabulary_bias("Acme");
  EXPECT_EQ(engine()->combined_bias(), "Board meeting, Acme");
  ok("transcription_set_context_bias", {{"context", nullptr}});
  EXPECT_EQ(engine()->combined_bias(), "Acme");
}

TEST_F(WhisperCommandsTest, OpenModelsFolderRecreatesIt) {
  ::setenv("PARVOLEN_LAUNCHER", "test", 1);
  // The variable is set before the launcher is made and stays set until the command returns, so a
  // choice made at either point sees it.
  app_.states().manage<platform::launcher::Launcher>(platform::launcher::make_launcher());
  set_models_directory();
  // The folder is removed after its path was stored, so the command knows where it belongs and has
  // to create it again.
  fs::remove_all(models_dir());
  EXPECT_EQ(ok("open_models_folder"), nullptr);
  EXPECT_TRUE(fs::is_directory(models_dir()));
  ::unsetenv("PARVOLEN_LAUNCHER");
}

}  // namespace
}  // namespace whisper_engine_test
