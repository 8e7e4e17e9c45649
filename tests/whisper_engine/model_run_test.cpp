/*
 * Runs the engine and its whisper.cpp backend on small random-weight models, so loading,
 * switching, decoding and error handling go through the actual library without a large download.
 * Tests copy a model into the temporary folder, have the engine discover it and load it by name,
 * in that order. As random weights give arbitrary text, the checks look at order, ranges, counters
 * and logs and not at words; only the optional test with a model named by the environment looks
 * for a word. Others cover what happens to the loaded model when the next file is refused, before
 * or after the unload.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "fakes/wav.h"
#include "whisper_engine/fixture.h"
#include "whisper_engine/full_params.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine_test {
namespace {

using namespace whisper_engine;

std::vector<float> jfk() { return fakes::read_wav(fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav").samples; }

// Random-weight models written once per process into a shared folder, copied into each test's models folder.
const fs::path& tiny_model_file(int seed) {
  // A std::map keeps its nodes in place, so a reference returned for one seed stays valid when
  // another seed is added.
  static std::map<int, fs::path> files;
  auto it = files.find(seed);
  if (it != files.end()) return it->second;
  fs::path path = fs::temp_directory_path() /
                  ("pvln-tiny-whisper-" + std::to_string(::getpid()) + "-" + std::to_string(seed) + ".bin");
  write_tiny_model(path, static_cast<std::uint32_t>(seed));
  return files.emplace(seed, path).first->second;
}

class WhisperModelTest : public WhisperFixture {
 protected:
  void SetUp() override {
    WhisperFixture::SetUp();
    // The folder path is not stored for the commands here, so the fixture has to create the folder
    // itself before files are copied in.
    fs::create_directories(models_dir());
    // This engine is not the shared one. Tests that go through commands run whisper_init and get a
    // second engine on the same folder.
    engine_ = std::make_shared<WhisperEngine>(models_dir());
  }

  void install(const std::string& file, int seed = 1) {
    // The file name decides the model name: "ggml-random-a.bin" is listed as "random-a" and
    // "broken.bin" as "broken".
    fs::copy_file(tiny_model_file(seed), models_dir() / file, fs::copy_options::overwrite_existing);
  }

  std::shared_ptr<WhisperEngine> engine_;
};

// The bundled whisper.cpp runs what the engine asks of it: a context with and without flash attention, and
// runs on a fresh state each with nonspeech tokens suppressed, twice on one context.
TEST_F(WhisperModelTest, BundledWhisperOffersWhatTheEngineUses) {
  const std::vector<float> all = jfk();
  // 16,000 samples are one second at 16 kHz, which keeps the three runs short.
  const std::vector<float> second(all.begin(), all.begin() + 16000);
  // The values are, in order, beam size, language, translate and prompt; the thread count and the
  // packed flag may follow.
  backend::Decoding decoding{1, std::string("en"), false, std::nullopt};
  ASSERT_TRUE(backend::full_params(decoding).suppress_nst);
  for (bool flash : {true, false}) {
    auto context = backend::load(tiny_model_file(1).string(), false, flash);
    ASSERT_TRUE(context) << "flash attention " << flash << ": " << context.error();
    auto first = backend::run(**context, second, decoding);
    EXPECT_TRUE(first) << "flash attention " << flash << ": " << first.error();
    if (flash) {
      auto again = backend::run(**context, second, decoding);
      EXPECT_TRUE(again) << "a second run on the same context: " << again.error();
    }
  }
}

TEST_F(WhisperModelTest, DecodingParametersAreTheEnginesTable) {
  backend::Decoding d{3, std::string("de"), false, std::string("Acme, Grafana")};
  // whisper_full_params holds language and prompt as plain char pointers and owns neither, so d
  // stays alive while they are read.
  whisper_full_params p = backend::full_params(d);
  // Fetched for the same strategy, so fields the engine leaves alone can be compared with the
  // library's own values.
  whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(p.beam_search.beam_size, 3);
  EXPECT_FLOAT_EQ(p.beam_search.patience, 1.0f);
  EXPECT_STREQ(p.language, "de");
  EXPECT_FALSE(p.translate);
  EXPECT_STREQ(p.initial_prompt, "Acme, Grafana");
  EXPECT_TRUE(p.no_timestamps);
  EXPECT_FALSE(p.single_segment);
  EXPECT_FALSE(p.print_special);
  EXPECT_FALSE(p.print_progress);
  EXPECT_FALSE(p.print_realtime);
  EXPECT_FALSE(p.print_timestamps);
  EXPECT_TRUE(p.token_timestamps);
  EXPECT_EQ(p.max_len, 200);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_TRUE(p.suppress_nst);
  EXPECT_FLOAT_EQ(p.temperature, 0.0f);
  EXPECT_FLOAT_EQ(p.max_initial_ts, 1.0f);
  // Starting from 0.0, whisper.cpp decodes a window again at 0.2, 0.4 and so on up to 1.0 while
  // the result fails the entropy or log probability threshold.
  EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
  EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
  EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
  EXPECT_FLOAT_EQ(p.no_speech_thold, 0.55f);
  EXPECT_EQ(p.n_threads, defaults.n_threads);  // no count given: whisper.cpp's default

  // The engine's thread count reaches whisper.cpp; a packed window keeps its times and is one segment, so
  // whisper.cpp moves on by the whole window.
  whisper_full_params packed = backend::full_params({3, std::string("de"), false, std::nullopt, 6, true});
  EXPECT_EQ(packed.n_threads, 6);
  EXPECT_FALSE(packed.no_timestamps);
  EXPECT_TRUE(packed.single_segment);
  EXPECT_TRUE(packed.token_timestamps);

  whisper_full_params detect = backend::full_params({5, std::nullopt, true, std::nullopt});
  // A null language makes whisper.cpp detect it from the audio.
  EXPECT_EQ(detect.language, nullptr);
  EXPECT_TRUE(detect.translate);
  // Compares the pointers themselves: without a prompt the default is left untouched.
  EXPECT_EQ(detect.initial_prompt, defaults.initial_prompt);
  EXPECT_EQ(detect.beam_search.beam_size, 5);
}

TEST_F(WhisperModelTest, LoadKeepsTheSameModelAndSwapsAnother) {
  install("ggml-random-a.bin", 1);
  install("ggml-random-b.bin", 2);
  engine_->discover_models();
  // The streamed part is evaluated only when the assertion fails, so the extra load there merely
  // fetches the error text.
  ASSERT_TRUE(engine_->load_model("random-a")) << engine_->load_model("random-a").error();
  // Capture starts after the first load, so a "Loading model:" line could only come from the
  // repeated one.
  core::log::CaptureSink logs;
  ASSERT_TRUE(engine_->load_model("random-a"));
  EXPECT_TRUE(logs.contains("Model random-a is already loaded, skipping reload"));
  EXPECT_FALSE(logs.contains("Loading model:"));
  ASSERT_TRUE(engine_->load_model("random-b"));
  EXPECT_TRUE(logs.contains("Unloading current model 'random-a' before loading 'random-b'"));
  EXPECT_TRUE(logs.contains("📉Whisper model unloaded"));
  EXPECT_EQ(engine_->get_current_model(), "random-b");
  EXPECT_TRUE(engine_->unload_model());
  // The result tells whether there was a model to unload, so a second call gives false and is no
  // error.
  EXPECT_FALSE(engine_->unload_model());
  EXPECT_FALSE(engine_->is_model_loaded());
}

// A switch lets go of the loaded model before whisper.cpp reads the next one: two large models at once may
// not fit in memory.
TEST_F(WhisperModelTest, ASwitchUnloadsBeforeItLoads) {
  install("ggml-random-a.bin", 1);
  install("ggml-random-b.bin", 2);
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model("random-a"));
  // Debug level is on for the switch alone, so that whisper.cpp's own line is captured. It goes
  // back to info before the assertion, which could otherwise leave the test with the level still
  // raised.
  core::log::set_max_level(core::log::Level::debug);
  core::log::CaptureSink logs;
  auto switched = engine_->load_model("random-b");
  core::log::set_max_level(core::log::Level::info);
  ASSERT_TRUE(switched) << switched.error();
  auto records = logs.records();
  // Gives the index of the first record containing the text, or records.size() if there is none.
  auto at = [&](std::string_view part) {
    return std::find_if(records.begin(), records.end(),
                        [&](const auto& r) { return r.message.find(part) != std::string::npos; }) -
           records.begin();
  };
  const auto unloaded = at("📉Whisper model unloaded");
  const auto read = at("loading model from '" + (models_dir() / "ggml-random-b.bin").string());
  ASSERT_LT(read, static_cast<std::ptrdiff_t>(records.size())) << "whisper.cpp's own line was not seen";
  // If the unload line were missing its index would be records.size(), which is above any found
  // index, so this check fails then too.
  EXPECT_LT(unloaded, read);
}

// A file the check refuses, listed so or damaged since the listing, leaves the loaded model in service.
TEST_F(WhisperModelTest, AFileTheCheckRefusesLeavesTheLoadedModel) {
  install("ggml-random-a.bin", 1);
  install("ggml-later.bin", 2);
  write_sparse(models_dir() / "broken.bin", 3 * 1048576, "<htm");
  write_sparse(models_dir() / "garbage.bin", 3 * 1048576, "lmgg");  // right magic, no model behind it
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model("random-a"));
  // Both refusals here come from the status stored by the listing, before the file is opened for
  // loading.
  EXPECT_EQ(engine_->load_model("broken").error(), "Model broken is corrupted and cannot be loaded");
  EXPECT_EQ(engine_->load_model("garbage").error(), "Model garbage is corrupted and cannot be loaded");
  // Damaged after the listing, so "later" still counts as Available. The refusal has to come from
  // a second check made at load time, hence the different text, and that check must run before the
  // loaded model is given up.
  set_header_value(models_dir() / "ggml-later.bin", HeaderValue::ftype, 153);
  EXPECT_EQ(engine_->load_model("later").error(),
            "Failed to load model later: Invalid model file: unknown weight type 153 in the model header");
  EXPECT_EQ(engine_->get_current_model(), "random-a");
  EXPECT_TRUE(engine_->is_model_loaded());
}

// A file that passes the check and that whisper.cpp still refuses fails after the unload: nothing is loaded.
TEST_F(WhisperModelTest, AFileWhisperRefusesLeavesNothingLoaded) {
  install("ggml-random-a.bin", 1);
  write_blank_model(models_dir() / "ggml-refused.bin", 0, {.f32_as_f16 = true});
  engine_->discover_models();
  // Were the file refused already here, the load would stop at the status and never reach
  // whisper.cpp.
  ASSERT_EQ(engine_->model_map().at("refused").status, ModelStatus{Available{}});
  ASSERT_TRUE(engine_->load_model("random-a"));
  auto refused = engine_->load_model("refused");
  ASSERT_FALSE(refused);
  // Only the engine's prefix is compared, since the rest depends on what the backend reports.
  EXPECT_TRUE(refused.error().starts_with("Failed to load model refused: ")) << refused.error();
  // random-a is gone as well: it was unloaded before whisper.cpp read the new file, and it is not
  // loaded again after the failure.
  EXPECT_FALSE(engine_->is_model_loaded());
  EXPECT_EQ(engine_->get_current_model(), std::nullopt);
}

// What the check stands between: whisper.cpp handed such a file ends the whole process.
TEST(WhisperModelDeathTest, WhisperItselfEndsTheProcessOnAnUnknownWeightType) {
  // This style starts the test program anew for the child and runs this test from its top, so the
  // child writes its own file under its own process id.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path path = fs::temp_directory_path() / ("pvln-unknown-type-" + std::to_string(::getpid()) + ".bin");
  write_blank_model(path);
  set_header_value(path, HeaderValue::ftype, 153);
  // Calls the backend directly, past the check with which the engine refuses the same header
  // value.
  EXPECT_DEATH((void)backend::load(path.string(), false, false), "");
  fs::remove(path);
}

TEST_F(WhisperModelTest, RandomModelTranscribesSpeechThroughTheWholePath) {
  install("ggml-random-a.bin");
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model("random-a"));
  auto samples = jfk();
  // More than 160,000 samples, that is over ten seconds, so the time limits below have something
  // to measure.
  ASSERT_GT(samples.size(), 16000u * 10);
  double seconds = samples.size() / 16000.0;

  auto run = engine_->run_whisper(samples, "en");
  ASSERT_TRUE(run) << run.error();
  // Segment starts may repeat but not go back, and no segment may end before it starts.
  std::int64_t previous_start = 0;
  for (const auto& s : run->segments) {
    EXPECT_TRUE(s.text.has_value());
    EXPECT_LE(s.t0_ms, s.t1_ms);
    EXPECT_GE(s.t0_ms, previous_start);
    // A start must lie within the audio, while an end may run past it, because whisper.cpp pads
    // the window to 30 seconds.
    EXPECT_LE(s.t0_ms, static_cast<std::int64_t>(seconds * 1000));
    EXPECT_LE(s.t1_ms, 30000);  // one 30 s window at most
    previous_start = s.t0_ms;
  }

  auto text = engine_->transcribe_audio(samples, "en");
  ASSERT_TRUE(text) << text.error();
  // The count is 1 although run_whisper ran before, so only the transcribe call is counted.
  EXPECT_EQ(engine_->transcription_count(), 1u);
  auto confident = engine_->transcribe_audio_with_confidence(samples, "en");
  ASSERT_TRUE(confident) << confident.error();
  // Confidence stays between 0.1 and 1.0 whatever the random weights produce.
  EXPECT_GE(confident->confidence, 0.1f);
  EXPECT_LE(confident->confidence, 1.0f);
  EXPECT_TRUE(confident->partial);  // 11 s is under 15 s
}

TEST_F(WhisperModelTest, EmptyAndShortAudio) {
  install("ggml-random-a.bin");
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model("random-a"));
  core::log::CaptureSink logs;
  EXPECT_EQ(engine_->transcribe_audio({}, "en").error(), "Input sample buffer was empty.");
  // Empty audio is refused but still counted, because a model was loaded to take it.
  EXPECT_EQ(engine_->transcription_count(), 1u);
  EXPECT_TRUE(logs.contains(core::log::Level::warn, "Audio duration is short (0.0s < 1.0s)"));
  // Drops the first warning, so the next check sees only what the half-second run logs.
  logs.clear();
  // 8,000 samples are 0.5 seconds and short as well, yet the warning is not repeated: it is given
  // once per stretch of short audio. The 32,000 samples below last two seconds and end that
  // stretch with the "normalized" line.
  ASSERT_TRUE(engine_->transcribe_audio(std::vector<float>(8000, 0.0f), "en"));
  EXPECT_FALSE(logs.contains("Audio duration is short"));
  ASSERT_TRUE(engine_->transcribe_audio(std::vector<float>(32000, 0.0f), "en"));
  EXPECT_TRUE(logs.contains("Audio duration normalized, resuming transcription"));
}

TEST_F(WhisperModelTest, AutomaticRunsFeedTheLanguageLockAndOthersDoNot) {
  install("ggml-random-a.bin");
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model("random-a"));
  std::vector<float> two_seconds(32000, 0.0f);
  ASSERT_TRUE(engine_->transcribe_audio(two_seconds, "de"));
  // Neither a fixed language nor "auto-translate" may leave a vote, even though the latter detects
  // the language too.
  ASSERT_TRUE(engine_->transcribe_audio(two_seconds, "auto-translate"));
  EXPECT_TRUE(engine_->auto_language().votes().empty());
  ASSERT_TRUE(engine_->transcribe_audio(two_seconds, "auto"));
  // No language given counts as automatic just like "auto", so this is the second vote.
  ASSERT_TRUE(engine_->transcribe_audio(two_seconds, std::nullopt));
  // Whatever the random model detects twice is locked.
  EXPECT_TRUE(engine_->auto_language().locked_language().has_value());
}

TEST_F(WhisperModelTest, CommandTranscribesWithThePreference) {
  set_models_directory();
  install("ggml-random-a.bin");
  ok("whisper_init");
  // No load command came before; the readiness check itself picks the installed model and loads
  // it, as the next line confirms.
  EXPECT_EQ(ok("whisper_validate_model_ready"), "random-a");
  EXPECT_EQ(ok("whisper_get_current_model"), "random-a");
  Json samples = Json::array();
  // One second of silence at 16 kHz, sent as a JSON array the way a caller passes audio.
  for (int i = 0; i < 16000; ++i) samples.push_back(0.0);
  EXPECT_TRUE(ok("whisper_transcribe_audio", {{"audioData", samples}}).is_string());
  EXPECT_EQ(failure("whisper_transcribe_audio", {{"audioData", Json::array()}}),
            "Transcription failed: Input sample buffer was empty.");
}

TEST_F(WhisperModelTest, RealWeightsFromTheEnvironment) {
  const char* model = std::getenv("PARVOLEN_TEST_WHISPER_MODEL");
  // An unset and an empty variable both skip the test, so it runs only where a model file is
  // provided.
  if (!model || !*model) GTEST_SKIP() << "PARVOLEN_TEST_WHISPER_MODEL is not set";
  // Copied under this name so that the listing calls it "real", whatever the original file is
  // named.
  fs::copy_file(model, models_dir() / "ggml-real.bin");
  engine_->discover_models();
  ASSERT_TRUE(engine_->load_model("real"));
  auto text = engine_->transcribe_audio(jfk(), "en");
  ASSERT_TRUE(text) << text.error();
  // One word of the speech is enough, so small differences between models in the rest of the text
  // do not matter.
  EXPECT_NE(text->find("country"), std::string::npos) << *text;
}

}  // namespace
}  // namespace whisper_engine_test

namespace whisper_engine_test {
namespace {

// The unnamed namespace is reopened in the same source file, so WhisperModelTest and the using
// directive above still apply.
TEST_F(WhisperModelTest, ReadinessWithConfigPrefersTheConfiguredModelAndReportsStages) {
  set_models_directory();
  install("ggml-random-a.bin", 1);
  install("ggml-random-b.bin", 2);
  ASSERT_TRUE(whisper_init());
  // The reader stands in for stored settings. It names random-b, not the first file by name, so
  // the result shows that the configuration decides.
  set_transcript_config_reader([](app::AppHandle&) {
    return std::expected<std::optional<TranscriptChoice>, std::string>(TranscriptChoice{"localWhisper", "random-b"});
  });
  EXPECT_EQ(whisper_validate_model_ready_with_config(app_), "random-b");
  // The stages are collected before the second call below, so the list covers one full pass from
  // checking to ready.
  std::vector<std::string> stages;
  for (const auto& e : shell_.events("model-loading-status")) stages.push_back(e.payload["stage"]);
  EXPECT_EQ(stages, (std::vector<std::string>{"checking", "loading", "ready"}));
  EXPECT_EQ(shell_.events("model-loading-status").back().payload["message"], "Model 'random-b' ready");
  // Asking again with the model already loaded gives the same name.
  EXPECT_EQ(whisper_validate_model_ready_with_config(app_), "random-b");
}

}  // namespace
}  // namespace whisper_engine_test
