#include <fstream>

#include "audio/transcription/cloud_provider.h"
#include "audio/transcription/engine_selection.h"
#include "core/log.h"
#include "database/repositories/settings_repository.h"
#include "fixture.h"
#include "parakeet_engine/commands.h"
#include "parakeet_engine/parakeet_engine.h"
#include "whisper_engine/commands.h"
#include "whisper_engine/whisper_engine.h"

namespace live_test {
namespace {

namespace lt = audio::transcription;
using database::repositories::SettingsRepository;

// The readiness check and the engine choice on a real settings database, with both local engines'
// process-wide slots emptied before each case.
class EngineSelection : public LiveFixture {
 protected:
  void SetUp() override {
    LiveFixture::SetUp();
    whisper_engine::commands::testing::reset_process_state();
    parakeet_engine::commands::reset_for_tests();
    whisper_engine::commands::testing::set_models_directory_path(models_dir());
    parakeet_engine::commands::set_models_directory_to(models_dir());
    open_database();
  }
  void TearDown() override {
    whisper_engine::commands::testing::reset_process_state();
    parakeet_engine::commands::reset_for_tests();
    LiveFixture::TearDown();
  }

  fs::path models_dir() const { return root_ / "models"; }

  void store_choice(const std::string& provider, const std::string& model) {
    auto done = pool().execute(
        "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', ?1, ?2) "
        "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model",
        provider, model);
    ASSERT_TRUE(done) << done.error().text();
  }
  void store_endpoint_json(const std::string& json) {
    auto done = pool().execute("UPDATE transcript_settings SET customTranscriptConfig = ?1 WHERE id = '1'", json);
    ASSERT_TRUE(done) << done.error().text();
  }

  // The Razed Azurar folder built from the generated tiny models; its weight files are sparse.
  void install_razed() {
    const fs::path dir = models_dir() / "parakeet" / "razed-azurar-pro-int8";
    fs::create_directories(dir);
    for (auto& entry : fs::directory_iterator(fs::path(PARAKEET_TEST_MODELS_DIR) / "razed"))
      fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
    for (auto [name, size] : {std::pair{"encoder-model.int8.onnx.data", 745971712ull},
                              std::pair{"decoder_joint-model.int8.onnx.data", 53817344ull}}) {
      { std::ofstream out(dir / name, std::ios::binary | std::ios::trunc); }
      fs::resize_file(dir / name, size);
    }
  }

  std::string readiness_failure() {
    auto ready = lt::validate_transcription_model_ready(app_);
    EXPECT_FALSE(ready);
    return ready ? std::string() : ready.error();
  }
  std::string engine_failure() {
    auto engine = lt::get_or_init_transcription_engine(app_);
    EXPECT_FALSE(engine);
    return engine ? std::string() : engine.error();
  }
};

TEST_F(EngineSelection, NoSettingsRowValidatesParakeetWithTheDefaultModel) {
  install_razed();
  core::log::CaptureSink logs;
  auto ready = lt::validate_transcription_model_ready(app_);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_TRUE(logs.contains("📝 Found transcript config - provider: parakeet, model: razed-azurar-pro-int8"));
  EXPECT_TRUE(logs.contains("Loading user's configured Parakeet model: razed-azurar-pro-int8"));
  auto engine = parakeet_engine::commands::engine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->get_current_model(), "razed-azurar-pro-int8");
  auto stages = shell_.named("model-loading-status");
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
  EXPECT_EQ(readiness_failure(),
            "No Parakeet models are available. Please download a model to enable fast transcription.");
  EXPECT_EQ(engine_failure(),
            "Parakeet engine initialized but no model loaded. This should not happen after validation.");
  parakeet_engine::commands::reset_for_tests();
  EXPECT_EQ(engine_failure(), "Parakeet engine not initialized. This should not happen after validation.");
}

TEST_F(EngineSelection, ProviderFromAnEarlierVersionIsRefused) {
  store_choice("deepgram", "nova");
  EXPECT_EQ(readiness_failure(),
            "Provider 'deepgram' is not supported for local transcription. Please select 'localWhisper' or 'parakeet'.");
  EXPECT_EQ(engine_failure(),
            "Cannot initialize Whisper engine: Config uses 'deepgram' provider. This is a bug in the transcription "
            "task initialization.");
}

TEST_F(EngineSelection, CustomEndpointMissingOrInvalid) {
  store_choice("customEndpoint", "");
  const std::string none = "No custom transcription endpoint configured. Add one in Settings → Transcription.";
  EXPECT_EQ(readiness_failure(), none);
  EXPECT_EQ(engine_failure(), none);
  store_endpoint_json("   ");
  EXPECT_EQ(readiness_failure(), none);
  store_endpoint_json(R"({"endpoint":"  "})");
  EXPECT_EQ(readiness_failure(), "Endpoint URL is required");
  EXPECT_EQ(engine_failure(), "Endpoint URL is required");
  store_endpoint_json(R"({"endpoint":"ftp://host"})");
  EXPECT_EQ(readiness_failure(), "Endpoint must start with http:// or https://");
}

TEST_F(EngineSelection, CustomEndpointKeyComesFromTheCredentialStore) {
  store_choice("customEndpoint", "");
  lt::cloud_provider::CustomTranscriptConfig config;
  config.endpoint = "http://127.0.0.1:9/v1";
  config.api_key = "secret-key";
  config.protocol = "deepgram";
  ASSERT_TRUE(SettingsRepository::save_custom_transcript_config(pool(), *secrets_, config));
  {
    auto conn = pool().acquire();
    ASSERT_TRUE(conn);
    auto column = (*conn)->fetch_optional<std::optional<std::string>>(
      "SELECT customTranscriptConfig FROM transcript_settings WHERE id = '1'",
      [](database::Row& row) { return database::Result<std::optional<std::string>>(row.text_at(0)); });
  ASSERT_TRUE(column && *column && **column);
    EXPECT_EQ((***column).find("secret-key"), std::string::npos) << ***column;
  }

  core::log::CaptureSink logs;
  ASSERT_TRUE(lt::validate_transcription_model_ready(app_));
  EXPECT_TRUE(logs.contains("✅ Custom transcription endpoint configured: http://127.0.0.1:9/v1"));
  auto engine = lt::get_or_init_transcription_engine(app_);
  ASSERT_TRUE(engine) << engine.error();
  auto* provider = std::get_if<std::shared_ptr<lt::TranscriptionProvider>>(&engine->engine);
  ASSERT_TRUE(provider && *provider);
  auto* cloud = dynamic_cast<lt::cloud_provider::CloudTranscriptionProvider*>(provider->get());
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->config().api_key, "secret-key");
  EXPECT_EQ(cloud->config().protocol, "deepgram");
  EXPECT_EQ(engine->display_name(), "Custom endpoint");
  EXPECT_FALSE(logs.contains("secret-key"));
}

TEST_F(EngineSelection, WithoutTheDatabaseNothingStarts) {
  RecordingShell shell;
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
  EXPECT_EQ(engine_failure(), "Model 'base' is not downloaded. Please download it first from the settings.");

  const fs::path file = models_dir() / "ggml-base.bin";
  fs::create_directories(models_dir());
  {
    std::ofstream out(file, std::ios::binary);
    out << "lmgg";
  }
  fs::resize_file(file, 2 * 1024 * 1024);
  auto engine = whisper_engine::commands::engine();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->discover_models());
  engine->set_model_status("base", whisper_engine::Downloading{40});
  shell_.clear();
  EXPECT_EQ(engine_failure(), "Model 'base' is currently downloading (40%). Please wait for it to complete.");
  EXPECT_EQ(shell_.named("model-loading-status"),
            std::vector<Json>{(Json{{"stage", "checking"}, {"message", "Checking transcription model..."}})});

  store_choice("localWhisper", "no-such-model");
  EXPECT_EQ(engine_failure(),
            "Model 'no-such-model' is not supported and no other models are available. Please download a model from "
            "the settings.");
}

}  // namespace
}  // namespace live_test
