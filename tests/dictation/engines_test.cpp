// The dictation's speech engines: which installed model is loaded, what transcribes, and the warm-up, on
// the real Parakeet and Whisper engines with test models (a Parakeet model that hears "Hallo Welt" in any
// sound, a random-weight Whisper model).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "audio/recording/recording_flag.h"
#include "core/log.h"
#include "dictation/control_fixture.h"
#include "dictation/fake_hotkeys.h"
#include "dictation/session.h"
#include "fakes/parakeet_folder.h"
#include "fakes/temp_home.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/tiny_model.h"

namespace dictation {
namespace {

namespace fs = std::filesystem;
using core::Json;
constexpr const char* kNothingInstalled =
    "No speech model is installed. Choose on-device speech (English only) in dictation preferences, or download "
    "a model in AI Models.";
constexpr std::uint64_t kMiB = 1024 * 1024;
#ifdef PVLN_HAVE_WHISPER
constexpr bool kWhisperBuilt = true;
#else
constexpr bool kWhisperBuilt = false;  // the sanitizer tree leaves whisper.cpp out
#endif

// A file of `size` bytes whose tail is a hole.
void grow_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  { std::ofstream touch(path, std::ios::binary | std::ios::app); }
  fs::resize_file(path, std::max<std::uint64_t>(size, fs::file_size(path)));
}

// The Parakeet test model that hears "Hallo Welt", in the folder of the first preferred model; broken, its
// encoder is no model at all.
void install_parakeet(const fs::path& models, bool broken = false) {
  const fs::path dir = fakes::install_parakeet_folder(models, fs::path(PARAKEET_TEST_MODELS_DIR) / "spoken");
  if (broken) {
    std::ofstream(dir / "encoder-model.int8.onnx", std::ios::binary | std::ios::trunc) << "not a model";
    grow_sparse(dir / "encoder-model.int8.onnx", 955592);
  }
}

// A random-weight Whisper model; a placeholder is a sound file of the catalogue size its name asks for that
// whisper.cpp still refuses to load.
void install_whisper(const fs::path& models, const std::string& name, bool real = true, std::uint64_t size = 3 * kMiB) {
  const fs::path path = models / ("ggml-" + name + ".bin");
  fs::create_directories(models);
  if (real)
    whisper_engine_test::write_tiny_model(path);
  else
    whisper_engine_test::write_blank_model(path, size, {.f32_as_f16 = true});
}

// Both engines with their models folder under `root`, as the start-up makes them, and gone again.
struct EngineFolders {
  explicit EngineFolders(fs::path root) : models(std::move(root) / "models") {
    parakeet_engine::reset_for_tests();
    whisper_engine::testing::reset_process_state();
    parakeet_engine::set_models_directory_to(models);
    whisper_engine::testing::set_models_directory_path(models);
  }
  ~EngineFolders() {
    parakeet_engine::reset_for_tests();
    whisper_engine::testing::reset_process_state();
  }
  fs::path models;
};

class Engines : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-dictation-engines");
    folders_.emplace(root_);
  }
  void TearDown() override {
    audio::recording::IS_RECORDING.store(false);
    folders_.reset();
    fakes::remove_temp_home(root_);
  }
  fs::path models() const { return folders_->models; }
  void install_parakeet(bool broken = false) { dictation::install_parakeet(models(), broken); }
  void install_whisper(const std::string& name, bool real = true, std::uint64_t size = 3 * kMiB) {
    dictation::install_whisper(models(), name, real, size);
  }
  void start_engines() {
    ASSERT_TRUE(parakeet_engine::parakeet_init());
    ASSERT_TRUE(whisper_engine::whisper_init());
  }
  static std::shared_ptr<parakeet_engine::ParakeetEngine> parakeet() { return parakeet_engine::engine(); }
  static std::shared_ptr<whisper_engine::WhisperEngine> whisper() { return whisper_engine::engine(); }
  static std::expected<std::string, std::string> transcribe(std::vector<std::string> vocabulary = {}) {
    return session::transcribe(std::vector<float>(16'000, 0.1F), "auto", vocabulary, !vocabulary.empty());
  }
  static std::vector<std::string> loads(const core::log::CaptureSink& log) {
    std::vector<std::string> out;
    for (const auto& record : log.records())
      if (record.message.starts_with("Dictation: loading ")) out.push_back(record.message);
    return out;
  }

  fs::path root_;
  std::optional<EngineFolders> folders_;
};

TEST_F(Engines, NothingInstalledIsSaidAndNothingLoads) {
  start_engines();
  EXPECT_EQ(transcribe(), std::unexpected(std::string(kNothingInstalled)));
  EXPECT_FALSE(parakeet()->is_model_loaded());
  EXPECT_FALSE(whisper()->is_model_loaded());
}

TEST_F(Engines, AParakeetModelIsPreferredToEveryWhisperModel) {
  install_parakeet();
  install_whisper("custom");
  start_engines();
  core::log::CaptureSink log;
  EXPECT_EQ(transcribe({"Welt"}), "Hallo Welt");
  EXPECT_EQ(loads(log), std::vector<std::string>{"Dictation: loading 'razed-azurar-pro-int8'"});
  EXPECT_FALSE(whisper()->is_model_loaded());
  // Loaded, it is used without another load; silence is heard as nothing.
  EXPECT_EQ(session::transcribe(std::vector<float>(16'000, 0.0F), "de", {}, false), "");
  EXPECT_EQ(loads(log).size(), 1u);
}

// The catalogue order decides: "tiny" before "large-v3-turbo" and the quantised ones (placeholders: the one
// chosen fails to load, and its failure is the answer).
TEST_F(Engines, TheSmallestFullWhisperModelIsChosenWhenNoParakeetModelIs) {
  if (!kWhisperBuilt) GTEST_SKIP() << "this build has no Whisper";
  install_whisper("large-v3-turbo", false, 1450 * kMiB);
  install_whisper("tiny-q5_1", false, 30 * kMiB);
  install_whisper("tiny", false, 70 * kMiB);
  install_whisper("custom");
  start_engines();
  core::log::CaptureSink log;
  auto heard = transcribe();
  ASSERT_FALSE(heard);
  EXPECT_TRUE(heard.error().starts_with("Failed to load model tiny")) << heard.error();
  EXPECT_EQ(loads(log), std::vector<std::string>{"Dictation: loading 'tiny'"});
  // Only another file of the folder: it is the one.
  for (const char* name : {"large-v3-turbo", "tiny-q5_1", "tiny"})
    fs::remove(models() / ("ggml-" + std::string(name) + ".bin"));
  EXPECT_TRUE(transcribe());
  EXPECT_EQ(whisper()->get_current_model(), "custom");
}

TEST_F(Engines, AFailedLoadIsTheAnswerAndWhisperIsNotTried) {
  install_parakeet(true);
  install_whisper("custom");
  start_engines();
  core::log::CaptureSink log;
  auto failed = transcribe();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error(), kNothingInstalled);
  EXPECT_EQ(loads(log), std::vector<std::string>{"Dictation: loading 'razed-azurar-pro-int8'"});
  EXPECT_FALSE(whisper()->is_model_loaded());
}

TEST_F(Engines, ALoadedModelIsUsedWhicheverLoadedItAndParakeetWinsOverWhisper) {
  if (!kWhisperBuilt) GTEST_SKIP() << "this build has no Whisper";
  install_parakeet();
  install_whisper("custom");
  start_engines();
  ASSERT_TRUE(whisper()->discover_models());
  auto imported = whisper()->load_model("custom");  // as an import would
  ASSERT_TRUE(imported) << imported.error();
  core::log::CaptureSink log;
  EXPECT_TRUE(transcribe());
  EXPECT_TRUE(loads(log).empty());
  EXPECT_FALSE(parakeet()->is_model_loaded());
  parakeet()->discover_models();
  ASSERT_TRUE(parakeet()->load_model("razed-azurar-pro-int8"));
  EXPECT_EQ(transcribe(), "Hallo Welt");
}

TEST_F(Engines, TwoCallersAtOnceLoadTheModelOnce) {
  install_parakeet();
  start_engines();
  core::log::CaptureSink log;
  std::expected<std::string, std::string> first, second;
  std::thread other([&] { second = transcribe(); });
  first = transcribe();
  other.join();
  EXPECT_EQ(first, "Hallo Welt");
  EXPECT_EQ(second, "Hallo Welt");
  EXPECT_EQ(loads(log).size(), 1u);
}

// The engine goes away (as at the end of a recording) while the dictation is loading its model: the load
// ends on an engine nobody holds any more, and the dictation says so instead of transcribing nothing. The
// engine is dropped the moment the load begins; a load that wins the race is simply tried again.
TEST_F(Engines, AModelUnloadedUnderTheDictationAsksToTryAgain) {
  install_parakeet();
  std::vector<std::expected<std::string, std::string>> outcomes;
  for (int attempt = 0; attempt < 5; ++attempt) {
    parakeet_engine::reset_for_tests();
    parakeet_engine::set_models_directory_to(models());
    ASSERT_TRUE(parakeet_engine::parakeet_init());
    core::log::CaptureSink log;
    std::optional<std::expected<std::string, std::string>> heard;
    std::thread dictating([&] { heard = transcribe(); });
    while (!log.contains("Loading Parakeet model: razed-azurar-pro-int8") && !heard)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    parakeet_engine::reset_for_tests();
    dictating.join();
    outcomes.push_back(*heard);
    if (!*heard) break;
  }
  for (const auto& outcome : outcomes)
    EXPECT_TRUE(outcome == "Hallo Welt" ||
                outcome == std::unexpected(std::string("The speech model was unloaded. Try again.")))
        << (outcome ? *outcome : outcome.error());
  EXPECT_EQ(outcomes.back(), std::unexpected(std::string("The speech model was unloaded. Try again.")));
}

TEST_F(Engines, TheWarmUpLoadsOnlyOutsideARecordingAndOnlyWhenNothingIsLoaded) {
  if (!kWhisperBuilt) GTEST_SKIP() << "this build has no Whisper";
  install_whisper("custom");
  start_engines();
  core::log::CaptureSink log;
  audio::recording::IS_RECORDING.store(true);
  session::warm_up();
  EXPECT_FALSE(whisper()->is_model_loaded());
  audio::recording::IS_RECORDING.store(false);
  session::warm_up();
  EXPECT_EQ(whisper()->get_current_model(), "custom");
  std::size_t warm = 0;
  for (const auto& record : log.records()) warm += record.message.starts_with("Dictation: speech model warm in ");
  EXPECT_EQ(warm, 1u);
  session::warm_up();  // a model is ready: nothing to do
  EXPECT_EQ(loads(log).size(), 1u);

  whisper()->unload_model();
  fs::remove(models() / "ggml-custom.bin");
  session::warm_up();
  std::size_t none = 0;
  for (const auto& record : log.records()) none += record.message == "Dictation: no speech model installed to warm up";
  EXPECT_EQ(none, 1u);
}

// Live partial results of a dictation on the automatic engine, its microphone delivering at once.
class Live : public testing_control::TimeLimit {
 protected:
  void SetUp() override {
    TimeLimit::SetUp();
    folders_.emplace(root_);
    ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                                 {"engine", "automatic"},
                                                                 {"streaming", true},
                                                                 {"shortcut", "Ctrl+Alt+D"},
                                                                 {"sound", false},
                                                                 {"learnCorrections", false}}))
                                         .value()));
  }
  void TearDown() override {
    TimeLimit::TearDown();
    folders_.reset();
  }
  std::optional<EngineFolders> folders_;
};

// Eight seconds of sound, half a second of digital silence, two more seconds: the stretch before the pause
// is committed while the user speaks, and only what follows it is left for the finish.
TEST_F(Live, AStretchCutAtAPauseIsCommittedAndTheRestTranscribedAtTheEnd) {
  install_parakeet(folders_->models);
  ASSERT_TRUE(parakeet_engine::parakeet_init());
  parakeet_engine::engine()->discover_models();
  ASSERT_TRUE(parakeet_engine::engine()->load_model("razed-azurar-pro-int8"));
  std::vector<float> speech(8 * 16'000, 0.1F);
  speech.resize(speech.size() + 8'000, 0.0F);
  speech.resize(speech.size() + 2 * 16'000, 0.1F);
  speak(speech);
  core::log::CaptureSink log;
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  // The committed stretch, then a preview of the rest after it.
  ASSERT_TRUE(testing_hotkeys::eventually([&] {
    const auto shown = shell_.partial_texts();
    return !shown.empty() && shown.back() == "Hallo Welt Hallo Welt";
  }));
  EXPECT_EQ(shell_.partial_texts().front(), "Hallo Welt");
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  const Json done = ok("dictation_status");
  // (A microphone that ran dry is reopened and gives its file again: then more follows.)
  EXPECT_TRUE(done["text"].get<std::string>().starts_with("Hallo Welt Hallo Welt")) << done.dump();
  const std::regex finishing(R"(Dictation: (\d+) stretches done before release, ([0-9.]+) s left)");
  std::smatch found;
  std::string line;
  for (const auto& record : log.records())
    if (std::regex_match(record.message, found, finishing)) line = record.message;
  ASSERT_TRUE(std::regex_match(line, found, finishing)) << "no finishing line";
  EXPECT_GE(std::stoi(found[1]), 1);
  EXPECT_LT(std::stod(found[2]), done["notice"].is_null() ? 2.6 : 21.0) << line;
}

// Faint clicks the test model hears as speech, though every 20 ms of them is quiet (RMS below 0.003).
std::vector<float> faint_clicks(std::size_t seconds) {
  std::vector<float> samples(seconds * 16'000, 0.0F);
  for (std::size_t i = 8'000; i < samples.size(); i += 16'000) samples[i] = 0.05F;
  return samples;
}

// A quiet last piece after committed text is not transcribed; the same quiet audio alone still is.
TEST_F(Live, AQuietTailAfterLiveTextAddsNothing) {
  install_parakeet(folders_->models);
  ASSERT_TRUE(parakeet_engine::parakeet_init());
  parakeet_engine::engine()->discover_models();
  ASSERT_TRUE(parakeet_engine::engine()->load_model("razed-azurar-pro-int8"));
  struct Row {
    const char* name;
    std::vector<float> microphone;
    std::string text;
  };
  std::vector<float> speech_then_clicks(8 * 16'000, 0.1F);
  speech_then_clicks.resize(speech_then_clicks.size() + 8'000, 0.0F);
  const auto clicks = faint_clicks(4);
  speech_then_clicks.insert(speech_then_clicks.end(), clicks.begin(), clicks.end());
  // The stretch before the pause must have been committed before the finish: a finish that came first is
  // tried again.
  const auto committed_before = [](const core::log::CaptureSink& log) {
    return log.contains("Dictation: 1 stretches done before release, ");
  };
  for (const Row& row :
       {Row{"AfterLiveText", speech_then_clicks, "Hallo Welt"}, Row{"Alone", faint_clicks(3), "Hallo Welt"}}) {
    SCOPED_TRACE(row.name);
    const bool live_text = std::string(row.name) == "AfterLiveText";
    speak(row.microphone, row.name);
    bool checked = false;
    for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
      core::log::CaptureSink log;
      EXPECT_EQ(ok("dictation_toggle"), nullptr);
      ASSERT_EQ(ok("dictation_status")["state"], "listening");
      if (live_text) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(ok("dictation_toggle"), nullptr);
      if (live_text && !committed_before(log)) continue;
      EXPECT_EQ(ok("dictation_status")["text"], row.text) << ok("dictation_status").dump();
      checked = true;
    }
    EXPECT_TRUE(checked) << "the stretch was never committed before the finish";
  }
}

// A stretch whose transcription fails ends the live worker; the finish then transcribes the whole capture,
// here once a model is there.
TEST_F(Live, AFailedStretchLeavesTheWholeCaptureToTheFinish) {
  ASSERT_TRUE(parakeet_engine::parakeet_init());
  std::vector<float> speech(8 * 16'000, 0.1F);
  speech.resize(speech.size() + 8'000, 0.0F);
  speech.resize(speech.size() + 2 * 16'000, 0.1F);
  speak(speech);
  core::log::CaptureSink log;
  const auto logged = [&](std::string_view part) {
    for (const auto& record : log.records())
      if (record.message.starts_with(part)) return true;
    return false;
  };
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  ASSERT_TRUE(testing_hotkeys::eventually(
      [&] { return logged("Dictation: background transcription failed: No speech model is installed."); }));
  install_parakeet(folders_->models);
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  EXPECT_EQ(ok("dictation_status")["text"], "Hallo Welt") << ok("dictation_status").dump();
  EXPECT_TRUE(logged("Dictation: 0 stretches done before release, "));
  EXPECT_TRUE(shell_.partial_texts().empty());
}

// A loaded Parakeet model previews the uncommitted audio; with only a Whisper model nothing is previewed,
// and the finish still transcribes everything.
TEST_F(Live, OnlyAParakeetModelPreviewsTheUncommittedAudio) {
  if (!kWhisperBuilt) GTEST_SKIP() << "this build has no Whisper";
  install_whisper(folders_->models, "custom");
  ASSERT_TRUE(whisper_engine::whisper_init());
  ASSERT_TRUE(whisper_engine::engine()->discover_models());
  ASSERT_TRUE(whisper_engine::engine()->load_model("custom"));
  core::log::CaptureSink log;
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  // The worker's loop has seen the three seconds several times over.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  EXPECT_TRUE(shell_.partial_texts().empty());
  std::size_t finished = 0;
  for (const auto& record : log.records())
    finished += record.message.starts_with("Dictation: 0 stretches done before release, ");
  EXPECT_EQ(finished, 1u);

  install_parakeet(folders_->models);
  ASSERT_TRUE(parakeet_engine::parakeet_init());
  parakeet_engine::engine()->discover_models();
  ASSERT_TRUE(parakeet_engine::engine()->load_model("razed-azurar-pro-int8"));
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  ASSERT_TRUE(testing_hotkeys::eventually([&] { return !shell_.partial_texts().empty(); }));
  EXPECT_EQ(shell_.partial_texts().front(), "Hallo Welt");
  EXPECT_EQ(ok("dictation_toggle"), nullptr);
  EXPECT_EQ(ok("dictation_status")["text"], "Hallo Welt");
}

}  // namespace
}  // namespace dictation
