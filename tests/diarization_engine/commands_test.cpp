/*
 * Drives the diarization commands inside the test process and checks their answers, the events
 * they emit and what reaches the settings file. Commands go through the dispatcher by way of ok()
 * and failure(), shell_ records the events, and host_ stands in for the download servers. The
 * engine, the enabled switch and the settings cache outlive a single test, so the fixture resets
 * them around each one. start() imitates a restart by forgetting that state while the files on
 * disk stay.
 */
#include "diarization_engine/commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.h"
#include "diarization_engine/fixture.h"
#include "diarization_engine/shared_engine.h"
#include "fakes/command_app.h"
#include "fakes/download_host.h"
#include "fakes/event_shell.h"
#include "fakes/temp_home.h"
#include "platform/kv_store/kv_store.h"

namespace diarization_engine {
namespace {

namespace fs = std::filesystem;
using core::Json;
using fakes::Served;

using diarization_test::kBundle;
using diarization_test::kPrimaryPath;

class DiarizationCommands : public ::testing::Test, public fakes::CommandApp<fakes::EventShell> {
 protected:
  DiarizationCommands() : CommandApp(fakes::Tasks::runtime) {}
  // State left by an earlier test is dropped before the commands are registered. The host
  // variables are overwritten each time because every test has its own download host, and setenv
  // copies its strings, so passing a temporary is fine.
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-diar-commands");
    platform::kv_store::reset_cache();
    reset_for_tests();
    ::setenv("PARVOLEN_DIARIZATION_PRIMARY_HOST", host_.base_url().c_str(), 1);
    ::setenv("PARVOLEN_DIARIZATION_HUB_HOST", (host_.base_url() + "/hub").c_str(), 1);
    ::setenv("PARVOLEN_DIARIZATION_RELEASES_HOST", host_.base_url().c_str(), 1);
    register_commands(dispatcher_);
    set_models_directory(app_);
  }
  // The engine and the cached settings are let go before the folder beneath them is deleted.
  void TearDown() override {
    reset_for_tests();
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(root_);
  }
  fs::path store_path() { return core::paths::app_data_dir() / kStoreFile; }
  // Dereferences the models directory without a check, so it may only be called once
  // set_models_directory has run, as SetUp and start() see to.
  fs::path engine_dir() { return *get_models_directory() / "diarization"; }
  // Replaces the whole file behind the store's back, so keys not listed are gone afterwards. The
  // cache is reset last; otherwise the next read could still return the old values.
  void write_store(const Json& values) {
    fs::create_directories(store_path().parent_path());
    std::ofstream(store_path()) << values.dump();
    platform::kv_store::reset_cache();
  }
  // Reads the file itself rather than the store, which proves that a value was really saved and
  // not just cached. Parsing does not throw, so a missing file, broken JSON and an absent key all
  // come back as null.
  Json stored(const std::string& key) {
    std::ifstream in(store_path());
    auto all = Json::parse(in, nullptr, false);
    return all.is_object() && all.contains(key) ? all[key] : Json();
  }
  // A new process start: the engine and the switch forgotten, the start-up task run to its end.
  void start() {
    reset_for_tests();
    platform::kv_store::reset_cache();
    set_models_directory(app_);
    // The default model may be fetched and loaded as part of the start; waiting for that to end
    // lets the tests assert on the outcome and not on a half-finished state.
    startup_task(app_);
    wait_for_default_migration();
  }

  fs::path root_;
  fakes::DownloadHost host_;
};

// Reading the switch works without an engine, while listing, asking for the current model and
// cancelling all need one. Repeated initialisation succeeds and keeps the same engine, so a loaded
// model would not be lost by it.
TEST_F(DiarizationCommands, AFreshInstallationIsSwitchedOffWithNoEngineYet) {
  EXPECT_EQ(ok("diarization_is_enabled"), false);
  EXPECT_EQ(failure("diarization_get_models"), "Diarization engine not initialized");
  EXPECT_EQ(failure("diarization_get_current_model"), "Diarization engine not initialized");
  EXPECT_EQ(failure("diarization_cancel_download", {{"modelId", kBundle}}), "Diarization engine not initialized");
  EXPECT_EQ(ok("diarization_init"), nullptr);
  EXPECT_EQ(ok("diarization_init"), nullptr);
  auto engine = current_engine();
  EXPECT_EQ(ok("diarization_init"), nullptr);
  EXPECT_EQ(current_engine(), engine);
  EXPECT_EQ(ok("diarization_get_models").size(), 6u);
  EXPECT_EQ(ok("diarization_get_current_model"), nullptr);
}

TEST_F(DiarizationCommands, TheSwitchIsPersistedAndOnlyABooleanRestoresIt) {
  ok("diarization_init");
  EXPECT_EQ(ok("diarization_set_enabled", {{"enabled", true}}), nullptr);
  EXPECT_EQ(stored("diarization_enabled"), true);
  // The text "true" is not a JSON boolean, so the switch falls back to off instead of being
  // converted.
  write_store({{"diarization_enabled", "true"}});
  start();
  EXPECT_EQ(ok("diarization_is_enabled"), false);
  write_store({{"diarization_enabled", true}});
  start();
  EXPECT_EQ(ok("diarization_is_enabled"), true);
}

TEST_F(DiarizationCommands, AnUnwritableStoreFailsTheCommandButTheSwitchHolds) {
  ok("diarization_init");
  fs::create_directories(store_path());  // a folder where the file should be: saving cannot replace it
  platform::kv_store::reset_cache();
  // Either prefix is accepted, because the folder in the way may be noticed on opening the store
  // or only on saving.
  const auto text = failure("diarization_set_enabled", {{"enabled", true}});
  EXPECT_TRUE(text.starts_with("Failed to persist diarization enabled setting: ") ||
              text.starts_with("Failed to open store: "))
      << text;
  // The new value applies in memory although saving failed, so the command's error does not mean
  // the switch stayed as it was.
  EXPECT_EQ(ok("diarization_is_enabled"), true);
}

TEST_F(DiarizationCommands, LoadingAnUnknownModelAnnouncesTheFailure) {
  ok("diarization_init");
  // A selection is stored beforehand so that the last check can show a failed load leaves it
  // alone.
  write_store({{"diarization_selected_model", kBundle}});
  const auto text = failure("diarization_load_model", {{"modelId", "nope"}});
  EXPECT_EQ(text, "Failed to load diarization model: Diarization model 'nope' not in catalog");
  // The started event comes even for an unknown id, and the failed event follows with the same
  // prefixed text the command returns.
  EXPECT_EQ(shell_.names(),
            (std::vector<std::string>{"diarization-model-loading-started", "diarization-model-loading-failed"}));
  EXPECT_EQ(shell_.payloads("diarization-model-loading-failed")[0].dump(),
            Json({{"error", text}, {"modelId", "nope"}}).dump());
  EXPECT_EQ(stored("diarization_selected_model"), kBundle);
}

TEST_F(DiarizationCommands, LoadingAnInstalledModelRemembersIt) {
  ok("diarization_init");
  // The bundle arrives after the engine was created, so loading has to look at the disk again and
  // not rely on what was there at initialisation.
  diarization_test::install_bundle(engine_dir());
  EXPECT_EQ(ok("diarization_load_model", {{"modelId", kBundle}}), nullptr);
  EXPECT_EQ(ok("diarization_get_current_model"), kBundle);
  EXPECT_EQ(stored("diarization_selected_model"), kBundle);
  EXPECT_EQ(shell_.payloads("diarization-model-loading-completed")[0].dump(), Json({{"modelId", kBundle}}).dump());
  EXPECT_EQ(ok("diarization_unload_model"), nullptr);
  EXPECT_EQ(ok("diarization_get_current_model"), nullptr);
}

TEST_F(DiarizationCommands, DownloadEventsAndTheCommandsTexts) {
  ok("diarization_init");
  host_.serve(kPrimaryPath, Served::file(diarization_test::models_dir() / "sortformer.onnx"));
  EXPECT_EQ(ok("diarization_download_model", {{"modelId", "nemotron-3-diarization"}}), nullptr);
  // The events are read without waiting, which relies on the command returning only after the
  // download has ended and its events are out.
  auto progress = shell_.payloads("diarization-model-download-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back()["status"], "completed");
  EXPECT_EQ(progress.back()["modelId"], "nemotron-3-diarization");
  EXPECT_EQ(shell_.payloads("diarization-model-download-complete")[0].dump(),
            Json({{"modelId", "nemotron-3-diarization"}}).dump());
  EXPECT_EQ(ok("diarization_get_models")[0]["status"]["kind"], "available");

  EXPECT_EQ(failure("diarization_download_model", {{"modelId", "nope"}}),
            "Failed to download diarization model: Diarization model 'nope' not in catalog");
  // The event carries the bare reason, whereas the command's own error puts "Failed to download
  // diarization model: " in front of it. Loading differs: there both texts are the same.
  EXPECT_EQ(shell_.payloads("diarization-model-download-error").back().dump(),
            Json({{"error", "Diarization model 'nope' not in catalog"}, {"modelId", "nope"}}).dump());
  // Cancelling when no download is running succeeds and does nothing to the installed model, which
  // the following delete then removes.
  EXPECT_EQ(ok("diarization_cancel_download", {{"modelId", "nemotron-3-diarization"}}), nullptr);
  EXPECT_EQ(ok("diarization_delete_model", {{"modelId", "nemotron-3-diarization"}}), nullptr);
  EXPECT_EQ(ok("diarization_get_models")[0]["status"]["kind"], "missing");
  EXPECT_EQ(failure("diarization_delete_model", {{"modelId", "nope"}}),
            "Failed to delete diarization model: Diarization model 'nope' not in catalog");
}

TEST_F(DiarizationCommands, TheDefaultModelReplacesASelectionOnceWhenSwitchedOn) {
  // Switched off: nothing happens, no marker.
  write_store({{"diarization_enabled", false}, {"diarization_selected_model", kBundle}});
  diarization_init();
  diarization_test::install_bundle(engine_dir());
  start();
  // The stored selection is loaded at start even while diarization is switched off; only the move
  // to the default model depends on the switch.
  EXPECT_EQ(current_engine()->current_model_id(), kBundle);
  EXPECT_TRUE(host_.requests().empty());
  EXPECT_TRUE(stored("diarization_default_migrated_to").is_null());

  // Switched on: the bundle is restored first, then the default is downloaded, loaded, chosen and announced.
  host_.serve(kPrimaryPath, Served::file(diarization_test::models_dir() / "sortformer.onnx"));
  // Rewriting the file also leaves it without a migration marker, so this start counts as the
  // first one with the switch on.
  write_store({{"diarization_enabled", true}, {"diarization_selected_model", kBundle}});
  shell_.clear();
  start();
  // Exactly one request shows that the first address was enough and that the bundle came from
  // disk.
  EXPECT_EQ(host_.requests(), (std::vector<std::string>{kPrimaryPath}));
  EXPECT_EQ(current_engine()->current_model_id(), "nemotron-3-diarization");
  EXPECT_EQ(stored("diarization_selected_model"), "nemotron-3-diarization");
  EXPECT_EQ(stored("diarization_default_migrated_to"), "nemotron-3-diarization");
  EXPECT_FALSE(shell_.payloads("diarization-model-download-complete").empty());
  EXPECT_EQ(shell_.payloads("diarization-model-loading-completed").back().dump(),
            Json({{"modelId", "nemotron-3-diarization"}}).dump());

  // The next start asks the host for nothing and keeps the selection.
  shell_.clear();
  // The marker and the stored selection survive the restart. The request count stays at the 1 from
  // the previous start, and the model is restored without a loading-completed event.
  start();
  EXPECT_EQ(host_.requests().size(), 1u);
  EXPECT_EQ(current_engine()->current_model_id(), "nemotron-3-diarization");
  EXPECT_TRUE(shell_.payloads("diarization-model-loading-completed").empty());
}

// The marker is written only after success. With the primary file missing and nothing served under
// the hub address, both attempts fail, the marker stays null, and the next start tries again and
// succeeds once the host has the file.
TEST_F(DiarizationCommands, AFailedMigrationDownloadIsRetriedAtTheNextStart) {
  write_store({{"diarization_enabled", true}});
  host_.serve(kPrimaryPath, Served::missing());
  start();
  EXPECT_TRUE(stored("diarization_default_migrated_to").is_null());
  EXPECT_EQ(host_.requests().size(), 2u);  // both catalogue URLs
  host_.serve(kPrimaryPath, Served::file(diarization_test::models_dir() / "sortformer.onnx"));
  start();
  EXPECT_EQ(stored("diarization_default_migrated_to"), "nemotron-3-diarization");
}

}  // namespace
}  // namespace diarization_engine
