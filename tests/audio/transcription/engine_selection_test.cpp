/*
 * Follows the stored settings through the two steps that start a transcription: the readiness
 * check, then the choice of engine. Most tests write a provider and model into the settings row,
 * call one or both steps, and compare the exact text the user would get. The two steps share the
 * engine slots of the process, so what the first leaves there decides what the second finds. Log
 * lines and shell events show which path was taken where the result alone does not.
 */
#include "audio/transcription/engine_selection.h"

#include <fstream>

#include "audio/transcription/cloud_provider.h"
#include "core/log.h"
#include "database/repositories/settings_repository.h"
#include "engine_fixture.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/whisper_engine.h"

namespace live_test {
namespace {

using database::repositories::SettingsRepository;

TEST_F(EngineSelection, NoSettingsRowValidatesParakeetWithTheDefaultModel) {
  // The model is installed but nothing is stored in the settings, so the provider and model names
  // in the log below must come from the defaults.
  install_razed();
  core::log::CaptureSink logs;
  auto ready = lt::validate_transcription_model_ready(app_);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_TRUE(logs.contains("📝 Found transcript config - provider: parakeet, model: razed-azurar-pro-int8"));
  EXPECT_TRUE(logs.contains("Loading user's configured Parakeet model: razed-azurar-pro-int8"));
  auto engine = parakeet_engine::engine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->get_current_model(), "razed-azurar-pro-int8");
  // Just the last stage is compared, so a load may report any number of steps before it.
  auto stages = shell_.payloads("model-loading-status");
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back()["stage"], "ready");
  EXPECT_EQ(stages.back()["message"], "Model 'razed-azurar-pro-int8' ready");

  // The worker's choice then takes the loaded engine as it is.
  auto chosen = lt::get_or_init_transcription_engine(app_);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->display_name(), "Parakeet (direct)");
  EXPECT_TRUE(chosen->is_model_loaded());
}

TEST_F(EngineSelection, ParakeetWithoutAnyInstalledModel) {
  // The check fails, yet it leaves an engine without a model in the slot. That is why the next
  // call complains about the model and not about the engine.
  EXPECT_EQ(readiness_failure(),
            "No Parakeet models are available. Please download a model to enable fast transcription.");
  EXPECT_EQ(engine_failure(),
            "Parakeet engine initialized but no model loaded. This should not happen after validation.");
  // With the slot emptied again, the same call finds no engine. Choosing an engine does not create
  // the Parakeet one; the readiness check has to run first.
  parakeet_engine::reset_for_tests();
  EXPECT_EQ(engine_failure(), "Parakeet engine not initialized. This should not happen after validation.");
}

TEST_F(EngineSelection, ProviderFromAnEarlierVersionIsRefused) {
  store_choice("deepgram", "nova");
  EXPECT_EQ(
      readiness_failure(),
      "Provider 'deepgram' is not supported for local transcription. Please select 'localWhisper' or 'parakeet'.");
  // The engine choice has no refusal of its own for this name: it goes on to the Whisper path,
  // which finds a provider that is not its own and says so.
  EXPECT_EQ(engine_failure(),
            "Cannot initialize Whisper engine: Config uses 'deepgram' provider. This is a bug in the transcription "
            "task initialization.");
}

TEST_F(EngineSelection, CustomEndpointMissingOrInvalid) {
  store_choice("customEndpoint", "");
  const std::string none = "No custom transcription endpoint configured. Add one in Settings → Transcription.";
  EXPECT_EQ(readiness_failure(), none);
  EXPECT_EQ(engine_failure(), none);
  // A column holding just spaces is treated like one that was never set, and not as broken JSON.
  store_endpoint_json("   ");
  EXPECT_EQ(readiness_failure(), none);
  // Here the JSON can be read, so the complaint moves on to the endpoint itself. An address of
  // spaces counts as empty.
  store_endpoint_json(R"({"endpoint":"  "})");
  EXPECT_EQ(readiness_failure(), "Endpoint URL is required");
  EXPECT_EQ(engine_failure(), "Endpoint URL is required");
  store_endpoint_json(R"({"endpoint":"ftp://host"})");
  EXPECT_EQ(readiness_failure(), "Endpoint must start with http:// or https://");
}

TEST_F(EngineSelection, CustomEndpointKeyComesFromTheCredentialStore) {
  store_choice("customEndpoint", "");
  database::repositories::CustomTranscriptConfig config;
  config.endpoint = "http://127.0.0.1:9/v1";
  config.api_key = "secret-key";
  config.protocol = "deepgram";
  // The configuration is saved through the repository and not with store_endpoint_json(), because
  // separating the key from the rest happens on that way in.
  ASSERT_TRUE(SettingsRepository::save_custom_transcript_config(pool(), *secrets_, config));
  {
    // The block gives the connection back to the pool before the readiness check needs the
    // database.
    auto conn = pool().acquire();
    ASSERT_TRUE(conn);
    auto column = (*conn)->fetch_optional<std::optional<std::string>>(
        "SELECT customTranscriptConfig FROM transcript_settings WHERE id = '1'",
        [](database::Row& row) { return database::Result<std::optional<std::string>>(row.text_at(0)); });
    // Three things can be missing here, one for each level: the query can fail, the row can be
    // absent, and the column can be NULL.
    ASSERT_TRUE(column && *column && **column);
    EXPECT_EQ((***column).find("secret-key"), std::string::npos) << ***column;
  }

  // Opened before both steps, so the check for the key at the end covers the log lines of the
  // readiness check as well as those of the engine choice.
  core::log::CaptureSink logs;
  ASSERT_TRUE(lt::validate_transcription_model_ready(app_));
  EXPECT_TRUE(logs.contains("✅ Custom transcription endpoint configured: http://127.0.0.1:9/v1"));
  auto engine = lt::get_or_init_transcription_engine(app_);
  ASSERT_TRUE(engine) << engine.error();
  // The chosen engine is one of several alternatives. The pointer is null if a local engine was
  // picked, so it is tested before use.
  auto* provider = std::get_if<std::shared_ptr<lt::TranscriptionProvider>>(&engine->engine);
  ASSERT_TRUE(provider && *provider);
  auto* cloud = dynamic_cast<lt::cloud_provider::CloudTranscriptionProvider*>(provider->get());
  ASSERT_TRUE(cloud);
  // The key is not in the database column, so finding it here shows that it was fetched from the
  // credential store and joined to the rest again.
  EXPECT_EQ(cloud->config().api_key, "secret-key");
  EXPECT_EQ(cloud->config().protocol, "deepgram");
  EXPECT_EQ(engine->display_name(), "Custom endpoint");
  EXPECT_FALSE(logs.contains("secret-key"));
}

TEST_F(EngineSelection, WithoutTheDatabaseNothingStarts) {
  // A handle of its own is needed because the one in the fixture already has a database. Nothing
  // is registered with this one.
  fakes::EventShell shell;
  core::Runtime runtime{1};
  app::AppHandle bare{shell, runtime};
  auto ready = lt::validate_transcription_model_ready(bare);
  ASSERT_FALSE(ready);
  EXPECT_FALSE(ready.error().empty());
  EXPECT_FALSE(lt::get_or_init_transcription_engine(bare));
}

// Model states that stop the Whisper path before any load.
TEST_F(EngineSelection, WhisperModelStatesGiveTheirTexts) {
  store_choice("localWhisper", "base");
  // No file exists yet, so the model is known by name but missing on disk.
  EXPECT_EQ(engine_failure(), "Model 'base' is not downloaded. Please download it first from the settings.");

  const fs::path file = models_dir() / "ggml-base.bin";
  fs::create_directories(models_dir());
  {
    std::ofstream out(file, std::ios::binary);
    out << "lmgg";
  }
  // Four bytes are written and the file is then extended to 2 MiB, 2,097,152 bytes, with zeros.
  // That gives the scan a file to find without a real model.
  fs::resize_file(file, 2 * 1024 * 1024);
  auto engine = whisper_engine::engine();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->discover_models());
  // Setting the status by hand stands for a running download; the 40 returns as "40%" in the
  // message.
  engine->set_model_status("base", whisper_engine::Downloading{40});
  // The first failure in this test may have sent events too, and the comparison below is with the
  // complete list.
  shell_.clear();
  EXPECT_EQ(engine_failure(), "Model 'base' is currently downloading (40%). Please wait for it to complete.");
  // One "checking" event and nothing after it shows that the path stopped before it began to load.
  EXPECT_EQ(shell_.payloads("model-loading-status"),
            std::vector<Json>{(Json{{"stage", "checking"}, {"message", "Checking transcription model..."}})});

  // The file for "base" is still there, but that model is marked as downloading, so it is not
  // offered as a replacement.
  store_choice("localWhisper", "no-such-model");
  EXPECT_EQ(engine_failure(),
            "Model 'no-such-model' is not supported and no other models are available. Please download a model from "
            "the settings.");
}

}  // namespace
}  // namespace live_test
