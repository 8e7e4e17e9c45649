/*
 * Prepares a test in which the readiness check and the engine choice run against a real settings
 * database and a private models folder. SetUp() empties both engine slots, points both engines at
 * that folder, connects them to the settings and opens the database. A test then writes its
 * settings with the store helpers, installs a model if it needs one, and asks for a result or for
 * the text of a failure.
 */
#pragma once

#include <fstream>

#include "audio/transcription/engine_selection.h"
#include "fixture.h"
#include "parakeet_engine/shared_engine.h"
#include "whisper_engine/shared_engine.h"

namespace live_test {

namespace lt = audio::transcription;

// The readiness check and the engine choice on a real settings database, with both local engines'
// process-wide slots emptied before each case.
class EngineSelection : public LiveFixture {
 protected:
  void SetUp() override {
    // The base comes first because models_dir() is built on the root_ it creates.
    LiveFixture::SetUp();
    whisper_engine::testing::reset_process_state();
    parakeet_engine::reset_for_tests();
    whisper_engine::testing::set_models_directory_path(models_dir());
    parakeet_engine::set_models_directory_to(models_dir());
    // As the assembly sets them at start.
    whisper_engine::set_transcript_config_reader(lt::read_engine_choice<whisper_engine::TranscriptChoice>);
    parakeet_engine::set_transcript_config_reader(lt::read_engine_choice<parakeet_engine::TranscriptChoice>);
    open_database();
  }
  void TearDown() override {
    // The engines are let go before the base removes the folder that holds their model files.
    whisper_engine::testing::reset_process_state();
    parakeet_engine::reset_for_tests();
    LiveFixture::TearDown();
  }

  fs::path models_dir() const { return root_ / "models"; }

  // Inserts row '1' or changes its provider and model, so it can be called again within a test.
  // The other columns of an existing row keep their values, a stored endpoint included.
  void store_choice(const std::string& provider, const std::string& model) {
    auto done = pool().execute(
        "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', ?1, ?2) "
        "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model",
        provider, model);
    ASSERT_TRUE(done) << done.error().text();
  }
  // Call store_choice() first: without row '1' the UPDATE changes nothing and still succeeds.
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
      // The inner block has closed the stream by now, so the file exists and is empty when it is
      // extended to the full size.
      fs::resize_file(dir / name, size);
    }
  }

  // An unexpected success marks the test as failed and gives an empty string, since error() must
  // not be read from a result that holds a value.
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

}  // namespace live_test
