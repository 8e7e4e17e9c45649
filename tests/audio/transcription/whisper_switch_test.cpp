/*
 * Checks which Whisper model ends up loaded for a stored choice, which loading stages the
 * interface is told, and how queued segments share the engine's windows. Tests store a choice,
 * then ask for the engine, check readiness or start the worker. They hold the same engine object
 * that the selection code uses, so they can load a model beforehand and look at the current one
 * afterwards.
 */
#include <unistd.h>

#include <cmath>

#include "core/log.h"
#include "engine_fixture.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace live_test {
namespace {

// The Whisper path of the engine choice with real loads of the random-weight test model, written under
// custom names so the catalogue's size rules do not apply.
class WhisperChoice : public EngineSelection {
 protected:
  void SetUp() override {
    EngineSelection::SetUp();
    fs::create_directories(models_dir());
    // The files have to be in place before discovery runs at the end of the setup, or alpha and
    // beta would be unknown to the engine.
    for (const char* name : {"alpha", "beta"})
      fs::copy_file(tiny_model(), models_dir() / (std::string("ggml-") + name + ".bin"));
    ASSERT_TRUE(whisper_engine::whisper_init());
    engine_ = whisper_engine::engine();
    ASSERT_TRUE(engine_->discover_models());
  }

  // The model is written on the first call and copied by later tests, since a static local is
  // initialised once per process. The process id in the name keeps test programs running side by
  // side from writing the same file.
  static const fs::path& tiny_model() {
    static const fs::path path = [] {
      fs::path file = fs::temp_directory_path() / ("pvln-live-tiny-whisper-" + std::to_string(::getpid()) + ".bin");
      whisper_engine_test::write_tiny_model(file);
      return file;
    }();
    return path;
  }

  // Keeps the stages in the order they were sent, so one comparison catches a missing, extra,
  // reordered or reworded stage.
  std::vector<std::pair<std::string, std::string>> stages() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : shell_.payloads("model-loading-status"))
      out.emplace_back(e["stage"].get<std::string>(), e["message"].get<std::string>());
    return out;
  }

  // Discovery lists custom files in directory order.
  std::string first_available() const {
    auto models = engine_->discover_models();
    // Directory order is not fixed, so tests ask for this name instead of assuming alpha. Taking
    // front() relies on the two models copied in during setup.
    return models ? whisper_engine::available_entries(*models).front()->name : std::string();
  }

  std::shared_ptr<whisper_engine::WhisperEngine> engine_;
};

TEST_F(WhisperChoice, LoadedModelDifferentFromTheConfiguredOneIsSwitched) {
  ASSERT_TRUE(engine_->load_model("alpha"));
  store_choice("localWhisper", "beta");
  auto engine = lt::get_or_init_transcription_engine(app_);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->display_name(), "Whisper (direct)");
  EXPECT_EQ(engine_->get_current_model(), "beta");
  using S = std::vector<std::pair<std::string, std::string>>;
  // The switch is announced with both names before the new model is loaded. The direct load of
  // alpha above adds no stage of its own.
  EXPECT_EQ(stages(), (S{{"checking", "Checking transcription model..."},
                         {"switching", "Switching model from 'alpha' to 'beta'..."},
                         {"loading", "Loading model 'beta'..."},
                         {"ready", "Model 'beta' ready"}}));
}

TEST_F(WhisperChoice, LoadedModelIsKeptWhenNoneOrTheSameIsConfigured) {
  ASSERT_TRUE(engine_->load_model("alpha"));
  using S = std::vector<std::pair<std::string, std::string>>;
  for (const std::string configured : {"", "alpha"}) {
    // stages() reads everything recorded so far, so without this the second round would see four
    // entries instead of two.
    shell_.clear();
    store_choice("localWhisper", configured);
    core::log::CaptureSink logs;
    ASSERT_TRUE(lt::get_or_init_whisper(app_));
    EXPECT_EQ(engine_->get_current_model(), "alpha");
    EXPECT_EQ(stages(), (S{{"checking", "Checking transcription model..."}, {"ready", "Model 'alpha' ready"}}));
    // Reloading alpha would leave the same current model, so the name alone cannot prove that it
    // was kept; the missing log line does.
    EXPECT_FALSE(logs.contains("Loading model"));
  }
}

TEST_F(WhisperChoice, UnknownConfiguredModelFallsBackToAnAvailableOne) {
  store_choice("localWhisper", "gamma");
  // Nothing named gamma was copied in, so the expected fallback is looked up first and then used
  // in the log and stage texts.
  const std::string fallback = first_available();
  core::log::CaptureSink logs;
  ASSERT_TRUE(lt::get_or_init_whisper(app_));
  EXPECT_TRUE(logs.contains(core::log::Level::warn,
                            "Model 'gamma' not found, falling back to available model: '" + fallback + "'"));
  using S = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(stages(), (S{{"checking", "Checking transcription model..."},
                         {"loading", "Loading fallback model '" + fallback + "'..."},
                         {"ready", "Model '" + fallback + "' ready"}}));
}

TEST_F(WhisperChoice, ReadinessLoadsTheConfiguredModelAndTheWorkerReusesIt) {
  store_choice("localWhisper", "beta");
  auto ready = lt::validate_transcription_model_ready(app_);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(engine_->get_current_model(), "beta");
  // Clearing the events and starting the capture after readiness means that the reuse message
  // below must come from the second call.
  shell_.clear();
  core::log::CaptureSink logs;
  ASSERT_TRUE(lt::get_or_init_transcription_engine(app_));
  EXPECT_TRUE(logs.contains("✅ Loaded model 'beta' matches saved config, reusing"));
}

// The configured model is not downloaded: readiness loads a downloaded one, and the worker transcribes with
// exactly that model instead of unloading it and leaving the meeting without a transcript.
TEST_F(WhisperChoice, ConfiguredModelNotDownloadedTranscribesWithTheModelReadinessChose) {
  store_choice("localWhisper", "base");
  ASSERT_TRUE(lt::validate_transcription_model_ready(app_));
  const auto chosen = engine_->get_current_model();
  ASSERT_EQ(chosen, first_available());
  auto engine = lt::get_or_init_transcription_engine(app_);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine_->get_current_model(), chosen);
  // An empty, closed channel is enough here: the worker still has to obtain its engine, and then
  // ends without work.
  auto channel = std::make_shared<audio::AudioChannel>();
  auto task = lt::start_transcription_task(app_, channel);
  channel->close();
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(shell_.payloads("transcription-unavailable").empty());
  EXPECT_EQ(engine_->get_current_model(), chosen);
}

// Segments that queued up while Whisper was busy share its windows: six of 3 s each, all waiting, cost one or
// two 30 s windows instead of six, and every segment is still accounted for on its own.
TEST_F(WhisperChoice, QueuedSegmentsShareOneWindow) {
  store_choice("localWhisper", "alpha");
  ASSERT_TRUE(lt::validate_transcription_model_ready(app_));
  // The engine's window count keeps running, so the test measures the difference from this point.
  const std::uint64_t before = engine_->windows_run();
  auto channel = std::make_shared<audio::AudioChannel>();
  // The segments start at 0, 4, 8, 12, 16 and 20 s and last 3 s each, 18 s of audio in all, which
  // fits one 30 s window. They are sent before the task starts so that all six are waiting when it
  // first looks.
  for (std::uint64_t id = 0; id < 6; ++id) channel->send(segment(id, 4.0 * static_cast<double>(id), 3.0));
  channel->close();
  auto task = lt::start_transcription_task(app_, channel);
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(task->counts().completed, 6u);
  EXPECT_EQ(task->counts().lost(), 0u);
  EXPECT_LE(engine_->windows_run() - before, 2u);
  EXPECT_EQ(shell_.payloads("transcription-progress").size(), 6u);
  // The weights are random, so the number of updates is not checked, only the times of those that
  // arrive. A start counted along the joined audio, such as 3 s for the second segment, would
  // leave a remainder of 3.
  for (const auto& update : shell_.payloads("transcript-update")) {
    const double start = update["audio_start_time"].get<double>();
    EXPECT_DOUBLE_EQ(std::fmod(start, 4.0), 0.0);  // each on its own segment's time
    EXPECT_DOUBLE_EQ(update["duration"].get<double>(), 3.0);
  }
}

}  // namespace
}  // namespace live_test
