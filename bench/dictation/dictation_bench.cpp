// Native dictation round trips (a request carried to the main thread, the module's answer carried back),
// global shortcut latency (an XTest press until the hotkey manager reports it) on a private X server, and
// the text pipeline on long dictations (words per second), and the microphone's conversion to 16 kHz
// against libsoxr's (seconds of audio per second), and a dictation's release-to-paste time with the desktop
// recogniser and with the installed model, live results off and on.
// Before the X11 headers, whose macros (Status, None) the engine's ONNX Runtime headers use as names.
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "audio/capture/resampler.h"
#include "core/child_process.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/runtime.h"
#include "dictation/capture.h"
#include "dictation/control.h"
#include "dictation/controller.h"
#include "dictation/global_keys/manager.h"
#include "dictation/native.h"
#include "dictation/session.h"
#include "dictation/settings.h"
#include "dictation/text.h"
#include "fakes/parakeet_folder.h"
#include "fakes/recording_native.h"
#include "fakes/temp_home.h"
#include "platform/audio_io/virtual_host.h"
#include "platform/kv_store/kv_store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Posted tasks wait for the main thread, as in the application's shell.
class MainLoopShell final : public app::testing::StubShell {
 public:
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs posted tasks until `done`.
  void run_until(const std::atomic<bool>& done) {
    while (!done) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(mutex_);
        now.swap(tasks_);
      }
      for (auto& task : now) task();
      if (now.empty()) std::this_thread::yield();
    }
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

void NativeCallRoundTrip(benchmark::State& state) {
  ::setenv("PARVOLEN_INPUT", "fake", 1);  // the module's answers, not the desktop's
  MainLoopShell shell;
  core::Runtime runtime{1};
  app::AppHandle app{shell, runtime};
  const core::Json request{{"op", "microphoneState"}};
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
      for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(dictation::native::call(app, request));
      done = true;
    });
    shell.run_until(done);
    caller.join();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(NativeCallRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// A private Xvfb for the process; false when none starts.
bool private_display(std::optional<core::ChildProcess>& xvfb) {
  auto x = core::ChildProcess::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  if (!x) return false;
  auto number = x->read_stdout_line(std::chrono::seconds(20));
  if (!number) return false;
  xvfb.emplace(std::move(*x));
  ::setenv("DISPLAY", (":" + *number).c_str(), 1);
  return true;
}

void ShortcutPressLatency(benchmark::State& state) {
  std::optional<core::ChildProcess> xvfb;
  if (!private_display(xvfb)) return state.SkipWithError("Xvfb did not start");
  ::unsetenv("PARVOLEN_INPUT");
  auto manager = dictation::global_keys::HotkeyManager::new_with_blocking();
  if (!manager) return state.SkipWithError(manager.error().to_string().c_str());
  auto hotkey = dictation::global_keys::Hotkey::from_str("Ctrl+Alt+D");
  if (!(*manager)->register_hotkey(*hotkey)) return state.SkipWithError("the shortcut could not be grabbed");
  Display* display = XOpenDisplay(nullptr);
  const KeyCode control = XKeysymToKeycode(display, XStringToKeysym("Control_L"));
  const KeyCode alt = XKeysymToKeycode(display, XStringToKeysym("Alt_L"));
  const KeyCode d = XKeysymToKeycode(display, XStringToKeysym("d"));
  std::vector<double> micros;
  auto await = [&](dictation::global_keys::HotkeyState wanted) {
    while (true) {
      if (auto e = (*manager)->try_recv(); e && e->state == wanted) return;
      std::this_thread::yield();
    }
  };
  for (auto _ : state) {
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, alt, True, 0);
    XSync(display, False);
    const auto start = Clock::now();
    XTestFakeKeyEvent(display, d, True, 0);
    XFlush(display);
    await(dictation::global_keys::HotkeyState::Pressed);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    XTestFakeKeyEvent(display, d, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XFlush(display);
    await(dictation::global_keys::HotkeyState::Released);
  }
  XCloseDisplay(display);
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
  }
}
BENCHMARK(ShortcutPressLatency)->Iterations(200)->UseRealTime();

// A dictation of `count` words with fillers, spoken punctuation, a self-correction and names in it.
std::string dictated_words(std::size_t count, unsigned seed) {
  static const char* const kWords[] = {"we",  "um",      "meet", "Anna",      "comma", "on",    "thursday",
                                       "uh",  "no",      "wait", "friday",    "at",    "10",    "full stop",
                                       "the", "project", "new",  "paragraph", "jon",   "sends", "1,000"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i) out += ' ';
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  return out;
}

std::vector<dictation::text::Pair> saved_replacements(std::size_t count) {
  std::vector<dictation::text::Pair> pairs{{"jon", "John"}};
  for (std::size_t i = 1; i < count; ++i) pairs.emplace_back("heard" + std::to_string(i), "Said" + std::to_string(i));
  return pairs;
}

constexpr std::size_t kLongDictation = 5000;

void CleanupOnALongDictation(benchmark::State& state) {
  const std::string text = dictated_words(kLongDictation, 1);
  for (auto _ : state) benchmark::DoNotOptimize(dictation::text::cleanup(text, "en", true));
  state.SetItemsProcessed(state.iterations() * kLongDictation);
}
BENCHMARK(CleanupOnALongDictation)->Unit(benchmark::kMillisecond);

void SpokenCommandsOnALongDictation(benchmark::State& state) {
  const std::string text = dictated_words(kLongDictation, 2);
  for (auto _ : state) benchmark::DoNotOptimize(dictation::text::commands(text, "en"));
  state.SetItemsProcessed(state.iterations() * kLongDictation);
}
BENCHMARK(SpokenCommandsOnALongDictation)->Unit(benchmark::kMillisecond);

void FiveHundredReplacementsOnALongDictation(benchmark::State& state) {
  const std::string text = dictated_words(kLongDictation, 3);
  const auto pairs = saved_replacements(500);
  for (auto _ : state) benchmark::DoNotOptimize(dictation::text::replace(text, pairs));
  state.SetItemsProcessed(state.iterations() * kLongDictation);
}
BENCHMARK(FiveHundredReplacementsOnALongDictation)->Unit(benchmark::kMillisecond);

void FormalToneOnALongDictation(benchmark::State& state) {
  const std::string text = dictated_words(kLongDictation, 4);
  for (auto _ : state) benchmark::DoNotOptimize(dictation::text::style(text, dictation::settings::Tone::formal, "en"));
  state.SetItemsProcessed(state.iterations() * kLongDictation);
}
BENCHMARK(FormalToneOnALongDictation)->Unit(benchmark::kMillisecond);

// A correction learned from two 500-word texts that differ in a few words.
void LearnFromTwoLongTexts(benchmark::State& state) {
  const std::string before = dictated_words(500, 5);
  std::string after = before;
  for (auto at = after.find("jon"); at != std::string::npos; at = after.find("jon", at + 4))
    after.replace(at, 3, "John");
  for (auto _ : state) benchmark::DoNotOptimize(dictation::text::learn(before, after));
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(LearnFromTwoLongTexts)->Unit(benchmark::kMicrosecond);

// The checks of a model's polish, with self-corrections to search through.
void PolishChecksOnAParagraph(benchmark::State& state) {
  const std::string dictated = dictated_words(200, 6);
  const std::string polished = dictation::text::cleanup(dictated, "en", false) + ".";
  for (auto _ : state) benchmark::DoNotOptimize(dictation::text::acceptable_polish(dictated, polished));
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(PolishChecksOnAParagraph)->Unit(benchmark::kMillisecond);

// A settings record with `count` application styles on the road of a save and a later start: the request
// body read strictly, the record read and written, the store file saved and read back. Linear when the cost
// per style (items_per_second) stays the same from 1,000 to 8,000 styles.
void StylesSaveAndReadBack(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto root = fakes::make_temp_home("pvln-bench-styles");
  platform::kv_store::reset_cache();
  core::Json styles = core::Json::object();
  for (std::size_t i = 0; i < count; ++i) core::append_member(styles, "category " + std::to_string(i), "formal");
  core::Json record = dictation::settings::to_json(dictation::settings::DictationSettings{});
  record["styles"] = std::move(styles);
  const std::string body = core::Json{{"settingsInput", record}}.dump();
  for (auto _ : state) {
    auto request = core::json_reader::parse(body);
    auto read = dictation::settings::from_json((*request)["settingsInput"]);
    auto store = platform::kv_store::open(dictation::settings::kStoreFile);
    (*store)->set("settings", dictation::settings::to_json(*read));
    (void)(*store)->save();
    platform::kv_store::reset_cache();
    auto reopened = platform::kv_store::open(dictation::settings::kStoreFile);
    benchmark::DoNotOptimize(dictation::settings::from_json(*(*reopened)->get("settings")));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));  // styles per second
  platform::kv_store::reset_cache();
  fakes::remove_temp_home(root);
}
BENCHMARK(StylesSaveAndReadBack)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// A minute of microphone audio at `rate`: a tone under noise, so the filter has work on every sample.
std::vector<float> minute_at(std::uint32_t rate) {
  std::vector<float> samples(std::size_t{rate} * 60);
  unsigned seed = 7;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    samples[i] = 0.3F * std::sin(2765.0F * static_cast<float>(i) / static_cast<float>(rate)) +
                 0.05F * (((seed >> 16) % 2000) / 1000.0F - 1.0F);
  }
  return samples;
}

// A minute of a 48 kHz (whole-number ratio) and of a 44.1 kHz microphone to 16 kHz.
void ResampleCompleteMinute(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto samples = minute_at(rate);
  for (auto _ : state) benchmark::DoNotOptimize(dictation::capture::resample_complete(samples, rate));
  state.counters["audio_seconds_per_second"] =
      benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(ResampleCompleteMinute)->Arg(48'000)->Arg(44'100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same minutes through libsoxr, as the meeting capture converts: the baseline of the one above.
void LibsoxrMinute(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto samples = minute_at(rate);
  for (auto _ : state) benchmark::DoNotOptimize(audio::capture::resample(samples, rate, 16'000));
  state.counters["audio_seconds_per_second"] =
      benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(LibsoxrMinute)->Arg(48'000)->Arg(44'100)->Unit(benchmark::kMillisecond)->UseRealTime();

// `seconds` of a 48 kHz tone with a short pause every eight seconds, as a mono 16-bit WAV of a microphone.
std::filesystem::path microphone_file(const std::filesystem::path& root, std::size_t seconds) {
  std::vector<float> tone(48'000 * seconds);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = (i / 48'000) % 8 == 7 && i % 48'000 < 24'000 ? 0.0F : 0.2F * std::sin(0.0576F * static_cast<float>(i));
  auto bytes = dictation::session::wav_bytes(tone);
  for (std::size_t at : {24u, 28u})  // the header's rates: 48 kHz, two bytes a sample
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>((at == 24 ? 48'000u : 96'000u) >> (8 * i));
  const auto mic = root / "mic.wav";
  std::ofstream(mic, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return mic;
}

// The desktop recogniser hears a sentence and every paste succeeds; `pasted` tells when the paste was asked.
void answer_as_the_desktop(fakes::RecordingNative& native, std::atomic<bool>& pasted) {
  native.answer = [&pasted](const core::Json& request) -> dictation::native::Result {
    const std::string op = request.value("op", "");
    if (op == "appleAvailable") return core::Json{{"available", true}, {"authorized", true}};
    if (op == "speechPoll") return core::Json{{"text", "let us meet on friday at ten"}};
    if (op == "deliver") {
      pasted = true;
      return core::Json{{"delivery", "pasted"}};
    }
    return core::Json::object();
  };
}

dictation::settings::DictationSettings dictating_with(dictation::settings::SpeechEngine engine, bool live) {
  dictation::settings::DictationSettings settings;
  settings.enabled = true;
  settings.engine = engine;
  settings.streaming = live;
  settings.mode = dictation::settings::DictationMode::toggle;
  settings.sound = false;
  settings.learn_corrections = false;
  settings.save_history = false;
  return settings;
}

// On an application whose desktop answers at once, dictating with `engine`: presses the shortcut, lets
// `spoken` pass, and times the second press until the paste request.
void time_release_to_paste(benchmark::State& state, dictation::settings::SpeechEngine engine, bool live,
                           std::chrono::milliseconds spoken) {
  app::testing::StubShell shell;
  core::Runtime runtime{2};
  app::AppHandle app{shell, runtime};
  fakes::RecordingNative native;
  std::atomic<bool> pasted{false};
  answer_as_the_desktop(native, pasted);
  if (!dictation::settings::save(app, dictating_with(engine, live))) return state.SkipWithError("settings not saved");
  std::vector<double> millis;
  for (auto _ : state) {
    state.PauseTiming();
    dictation::commands::run(app, false);
    std::this_thread::sleep_for(spoken);
    state.ResumeTiming();
    const auto start = Clock::now();
    dictation::commands::run(app, false);
    if (!pasted) return state.SkipWithError("nothing was pasted");
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(millis.begin(), millis.end());
  if (!millis.empty()) state.counters["p50_ms"] = millis[millis.size() / 2];
}

// From the finishing press to the paste request, for a dictation of `range(0)` seconds on a virtual
// microphone at 48 kHz, the desktop recogniser answering at once: the 250 ms tail, the conversion, the
// recogniser's file and the text pipeline.
void ReleaseToPasteOnDeviceRecognizer(benchmark::State& state) {
  const auto root = fakes::make_temp_home("pvln-bench-dictation");
  platform::kv_store::reset_cache();
  const auto seconds = static_cast<std::size_t>(state.range(0));
  platform::audio_io::set_default_host(platform::audio_io::VirtualHost::make(
      {{.name = "Mic", .file = microphone_file(root, seconds), .realtime = false}}, "Mic"));
  // The fast file is all in the buffer well within this.
  time_release_to_paste(state, dictation::settings::SpeechEngine::apple, false,
                        std::chrono::milliseconds(300 + 20 * seconds));
  platform::audio_io::set_default_host(nullptr);
  fakes::remove_temp_home(root);
}
BENCHMARK(ReleaseToPasteOnDeviceRecognizer)
    ->Arg(5)
    ->Arg(60)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same on the installed model (the Parakeet test model, or PARVOLEN_TEST_PARAKEET_MODEL), spoken in real
// time, with live results off (range(1) 0: all of it is transcribed at release) and on (1: only what the
// live worker has not committed).
void ReleaseToPasteInstalledModel(benchmark::State& state) {
  const auto root = fakes::make_temp_home("pvln-bench-dictation-model");
  platform::kv_store::reset_cache();
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const bool live = state.range(1) != 0;
  const std::string name = "razed-azurar-pro-int8";
  const auto models = root / "models";
  const char* real = std::getenv("PARVOLEN_TEST_PARAKEET_MODEL");
  const auto source =
      real && *real ? std::filesystem::path(real) : std::filesystem::path(PVLN_BENCH_PARAKEET_MODELS) / "spoken";
  fakes::install_parakeet_folder(models, source, name);
  parakeet_engine::reset_for_tests();
  parakeet_engine::set_models_directory_to(models);
  if (!parakeet_engine::parakeet_init()) return state.SkipWithError("no Parakeet engine");
  parakeet_engine::engine()->discover_models();
  if (!parakeet_engine::engine()->load_model(name)) return state.SkipWithError("the model did not load");
  platform::audio_io::set_default_host(platform::audio_io::VirtualHost::make(
      {{.name = "Mic", .file = microphone_file(root, seconds), .realtime = true}}, "Mic"));
  // Released as the microphone's file ends, before the capture would open it again.
  time_release_to_paste(state, dictation::settings::SpeechEngine::automatic, live,
                        std::chrono::seconds(seconds) + std::chrono::milliseconds(200));
  platform::audio_io::set_default_host(nullptr);
  parakeet_engine::reset_for_tests();
  fakes::remove_temp_home(root);
}
BENCHMARK(ReleaseToPasteInstalledModel)
    ->ArgsProduct({{5, 60}, {0, 1}})
    ->ArgNames({"seconds", "live"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
