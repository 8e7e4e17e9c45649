/*
 * Runs the Parakeet commands as the interface would and compares their results, exact error texts
 * and the events sent to the shell. Commands that need the engine fail until it has been started,
 * and loading by name works only after a model has been discovered on disk. The later tests follow
 * the readiness check through its stages and make sure that cancelling and deleting stay within
 * the known models.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace parakeet_test {
namespace {

using parakeet_engine::TranscriptChoice;

class Commands : public ParakeetFixture {};

TEST_F(Commands, NeedTheEngine) {
  for (const char* name : {"parakeet_get_models_directory", "parakeet_get_available_models", "parakeet_is_model_loaded",
                           "parakeet_get_current_model", "parakeet_validate_model_ready"}) {
    EXPECT_EQ(failure(name), "Parakeet engine not initialized") << name;
  }
  Json model = {{"modelName", "razed-azurar-pro-int8"}};
  for (const char* name : {"parakeet_load_model", "parakeet_download_model", "parakeet_retry_download",
                           "parakeet_cancel_download", "parakeet_delete_corrupted_model"}) {
    EXPECT_EQ(failure(name, model), "Parakeet engine not initialized") << name;
  }
  EXPECT_EQ(failure("parakeet_transcribe_audio", {{"audioData", Json::array({0.0})}}),
            "Parakeet engine not initialized");
  // This query answers false without an engine, where the commands above fail.
  EXPECT_EQ(ok("parakeet_has_available_models"), false);
  // The refused load has sent no event either. With an engine present, a failed load sends both a
  // started and a failed event, as the next test shows.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(failure("open_parakeet_models_folder"), "Parakeet models directory not initialized");
}

TEST_F(Commands, ListLoadAndTranscribe) {
  ok("parakeet_init");
  EXPECT_EQ(ok("parakeet_get_models_directory"), (root_ / "config" / "parvolen log" / "models" / "parakeet").string());
  // Drops the engine made by parakeet_init, so that start() can provide one that works in
  // engine_dir().
  parakeet_engine::reset_for_tests();
  start();
  EXPECT_EQ(ok("parakeet_get_models_directory"), engine_dir().string());
  // Having no model loaded is a null result, not an error.
  EXPECT_EQ(ok("parakeet_get_current_model"), nullptr);
  EXPECT_EQ(failure("parakeet_transcribe_audio", {{"audioData", Json::array({1.0})}}),
            "Parakeet transcription failed: No Parakeet model loaded. Please load a model first.");

  // Before any discovery the name is unknown.
  EXPECT_EQ(failure("parakeet_load_model", {{"modelName", "razed-azurar-pro-int8"}}),
            "Failed to load Parakeet model: Model razed-azurar-pro-int8 not found");
  auto events = shell_.events();
  // The failed transcription sent nothing, so both events belong to the load.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "parakeet-model-loading-started");
  EXPECT_EQ(events[1].name, "parakeet-model-loading-failed");
  EXPECT_EQ(core::to_compact(events[1].payload),
            R"({"error":"Failed to load Parakeet model: Model razed-azurar-pro-int8 not found",)"
            R"("modelName":"razed-azurar-pro-int8"})");

  install_razed();
  auto listed = ok("parakeet_get_available_models");
  EXPECT_EQ(listed[0]["status"], "Available");
  std::vector<std::string> keys;
  // The keys are collected in iteration order, so the comparison fixes their order as well as
  // their names.
  for (auto& [key, value] : listed[0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "path", "size_mb", "quantization", "speed", "status", "description"}));
  EXPECT_EQ(ok("parakeet_has_available_models"), true);
  // Clears the events of the failed load, so that back() below can only come from this one.
  shell_.clear();
  EXPECT_EQ(ok("parakeet_load_model", {{"modelName", "razed-azurar-pro-int8"}}), nullptr);
  EXPECT_EQ(shell_.events().back().name, "parakeet-model-loading-completed");
  EXPECT_EQ(ok("parakeet_is_model_loaded"), true);
  EXPECT_EQ(ok("parakeet_transcribe_audio", {{"audioData", Json::array({0.0, 1.0, 2.0, 6.0, 6.0, 3.0})}}),
            "Hallo Welt");
  EXPECT_EQ(ok("parakeet_validate_model_ready"), "razed-azurar-pro-int8");
}

TEST_F(Commands, ValidateReadyPicksTheFirstInt8Model) {
  start();
  EXPECT_EQ(failure("parakeet_validate_model_ready"),
            "No Parakeet models are available. Please download a model to enable fast transcription.");
  install_razed();
  // No listing comes before this call, so the check itself finds the model on disk, and the
  // earlier failure is not remembered.
  EXPECT_EQ(ok("parakeet_validate_model_ready"), "razed-azurar-pro-int8");
}

TEST_F(Commands, ReadinessCheckReportsItsStages) {
  auto engine = start();
  install_razed();
  // The stub names a model that is not installed, which forces the check to fall back to one that
  // is.
  parakeet_engine::set_transcript_config_reader(
      [](app::AppHandle&) -> std::expected<std::optional<TranscriptChoice>, std::string> {
        return TranscriptChoice{"parakeet", "parakeet-tdt-0.6b-v2-int8"};
      });
  auto chosen = parakeet_engine::parakeet_validate_model_ready_with_config(app_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(*chosen, "razed-azurar-pro-int8");  // the configured model is not installed
  auto events = shell_.events("model-loading-status");
  // Exactly one event per stage, in the order checking, loading, ready.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(core::to_compact(events[0].payload), R"({"message":"Checking transcription model...","stage":"checking"})");
  EXPECT_EQ(events[1].payload["stage"], "loading");
  EXPECT_EQ(events[1].payload["message"], "Loading model 'razed-azurar-pro-int8'...");
  EXPECT_EQ(core::to_compact(events[2].payload),
            R"({"message":"Model 'razed-azurar-pro-int8' ready","stage":"ready"})");

  // A model that fails to open: no "ready" after the failure.
  engine->unload_model();
  // The model was unloaded first, so the check has to open the file again. The file stays in its
  // place and only its size and first bytes change.
  fs::resize_file(engine_dir() / "razed-azurar-pro-int8" / "encoder-model.int8.onnx", 955592 + 10);
  {
    // Opening for both input and output keeps the contents; output alone would truncate the file.
    std::fstream f(engine_dir() / "razed-azurar-pro-int8" / "encoder-model.int8.onnx",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  }
  shell_.clear();
  auto failed = parakeet_engine::parakeet_validate_model_ready_with_config(app_);
  ASSERT_FALSE(failed.has_value());
  // Only the prefix is compared, because the rest is the reason given by the failed load.
  EXPECT_TRUE(failed.error().starts_with("Failed to load Parakeet model razed-azurar-pro-int8: ")) << failed.error();
  auto stages = shell_.events("model-loading-status");
  // The loading stage was reached, so the damaged model still counted as installed and the failure
  // came from opening it.
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].payload["stage"], "checking");
  EXPECT_EQ(stages[1].payload["stage"], "loading");
}

TEST_F(Commands, CancelAndDeleteTouchOnlyCatalogueFolders) {
  start();
  fs::path keep = engine_dir() / "razed-azurar-pro-int8";
  install_razed();
  // Joined to the models folder, these names would lead to the folder itself, its parent or a
  // place elsewhere; an absolute path such as "/tmp" replaces the folder altogether. Removing any
  // of them would delete more than one model.
  for (const char* name : {"", "..", ".", "a/b", "../parakeet", "/tmp"}) {
    EXPECT_TRUE(failure("parakeet_cancel_download", {{"modelName", name}}).starts_with("Unknown Parakeet model"))
        << name;
    EXPECT_EQ(failure("parakeet_delete_corrupted_model", {{"modelName", name}}),
              std::string("Failed to delete Parakeet model: Parakeet model '") + name + "' not found");
  }
  EXPECT_TRUE(fs::exists(keep / "vocab.txt"));
  EXPECT_TRUE(fs::exists(engine_dir()));

  // A catalogue name that is not downloading: the installed model stays as it is, the "cancelled" event is sent.
  ok("parakeet_get_available_models");
  // The listing above has set the status; it is kept to show that cancelling does not change it.
  const auto before = parakeet_engine::engine()->model_info("razed-azurar-pro-int8")->status;
  EXPECT_EQ(ok("parakeet_cancel_download", {{"modelName", "razed-azurar-pro-int8"}}), nullptr);
  EXPECT_TRUE(fs::exists(keep / "vocab.txt"));
  EXPECT_EQ(parakeet_engine::engine()->model_info("razed-azurar-pro-int8")->status, before);
  auto progress = shell_.events("parakeet-model-download-progress");
  // A single event, although the loop above tried several cancels: a refused name sends none.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(core::to_compact(progress[0].payload),
            R"({"modelName":"razed-azurar-pro-int8","progress":0,"status":"cancelled"})");
}

TEST_F(Commands, DeleteOnlyAvailableOrCorruptedModels) {
  start();
  install_razed();
  ok("parakeet_get_available_models");
  // This name is in the catalogue but not installed, so the error gives its status, unlike the
  // "not found" for names outside the catalogue.
  EXPECT_EQ(failure("parakeet_delete_corrupted_model", {{"modelName", "canary-1b-v2-int8"}}),
            "Failed to delete Parakeet model: Can only delete corrupted or available Parakeet models. Model "
            "'canary-1b-v2-int8' has status: Missing");
  EXPECT_EQ(ok("parakeet_delete_corrupted_model", {{"modelName", "razed-azurar-pro-int8"}}),
            "Successfully deleted Parakeet model 'razed-azurar-pro-int8'");
  EXPECT_FALSE(fs::exists(engine_dir() / "razed-azurar-pro-int8"));
  // Deleting removes the folder, not the catalogue entry, which a new listing shows as missing.
  EXPECT_EQ(ok("parakeet_get_available_models")[0]["status"], "Missing");
}

}  // namespace
}  // namespace parakeet_test
