/*
 * Takes one dictation from the microphone to the finished text. open puts a capture into
 * capture_slot, start waits until it is ready and marks the session active, begin_live starts
 * transcribing in the background, and finish or cancel takes the capture out again. finish adds
 * the transcription of the remaining audio to what the background worker has committed. The
 * capture, standby and live slots each have their own mutex, and taking the content empties the
 * slot, so one caller alone ends up with it. set_standby and warm_up prepare the microphone and
 * the model ahead of time.
 */
#include "dictation/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/language.h"
#include "audio/recording/recording_flag.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "dictation/capture.h"
#include "dictation/control.h"
#include "dictation/dictation_state.h"
#include "dictation/incremental.h"
#include "dictation/native.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "parakeet_engine/vocabulary.h"
#include "platform/audio_io/audio_io.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/whisper_engine.h"

namespace dictation::session {
namespace {

using namespace std::chrono_literals;
using core::Json;
constexpr const char* kTarget = "app_lib::dictation::session";
constexpr std::uint32_t kEngineRate = 16'000;
constexpr auto kReadyTimeout = 5s;
constexpr auto kTail = 250ms;
constexpr double kShortestSpeech = 0.4;  // seconds
constexpr const char* kSilentNotice =
    "The microphone went completely silent during dictation. This text may be incomplete. Check your microphone or "
    "choose another one in recording settings.";
constexpr const char* kReconnectedNotice =
    "The microphone dropped out during dictation and capture continued on another connection. A few words may be "
    "missing.";

using capture::DictationCapture;

// The session's microphone, and the one held ready between dictations with the name it was opened for.
struct Held {
  DictationCapture capture;
  // Having no name is a choice of its own here: it matches only a request that names no device
  // either.
  std::optional<std::string> device;
};
std::mutex capture_mutex;
std::optional<DictationCapture> capture_slot;
std::mutex standby_mutex;
std::optional<Held> standby_slot;
std::mutex live_mutex;
std::optional<incremental::LiveWork> live_slot;

// Reads and empties the slot under one lock, so finish and cancel cannot both get the same worker.
std::optional<incremental::LiveWork> take_live() {
  std::lock_guard lock(live_mutex);
  return std::exchange(live_slot, std::nullopt);
}

std::optional<DictationCapture> take_capture() {
  std::lock_guard lock(capture_mutex);
  return std::exchange(capture_slot, std::nullopt);
}

constexpr const char* kNothingInstalled =
    "No speech model is installed. Choose on-device speech (English only) in dictation preferences, or download "
    "a model in AI Models.";

// Only a snapshot: a model may be unloaded right afterwards, which is why transcribe_installed
// looks at both engines again before it uses one.
bool engine_ready() {
  if (auto parakeet = parakeet_engine::engine(); parakeet && parakeet->is_model_loaded()) return true;
  if (auto whisper = whisper_engine::engine(); whisper && whisper->is_model_loaded()) return true;
  return false;
}

// Loads the first installed model, Parakeet and Canary before Whisper; false when none is installed.
// One caller at a time chooses and loads a model; the others then find it ready.
std::mutex load_mutex;

std::expected<bool, std::string> load_installed_model() {
  std::lock_guard lock(load_mutex);
  // Looked at again under the lock, so a caller that waited while another one loaded a model
  // returns at once.
  if (engine_ready()) return true;
  (void)parakeet_engine::parakeet_init();
  if (auto parakeet = parakeet_engine::engine()) {
    for (const auto& model : parakeet->discover_models()) {
      // Passes over models that are not available. The first one that is available decides the
      // result: if it fails to load, its error is returned and no other model is tried.
      if (model.status.kind != parakeet_engine::ModelStatus::Kind::Available) continue;
      core::log::warn(kTarget, "Dictation: loading '{}'", model.name);
      if (auto loaded = parakeet->load_model(model.name); !loaded) return std::unexpected(loaded.error());
      return true;
    }
  }
  if (auto whisper = whisper_engine::engine()) {
    auto models = whisper->discover_models();
    if (models)
      for (const auto& model : *models) {
        if (!std::holds_alternative<whisper_engine::Available>(model.status)) continue;
        core::log::warn(kTarget, "Dictation: loading '{}'", model.name);
        if (auto loaded = whisper->load_model(model.name); !loaded) return std::unexpected(loaded.error());
        return true;
      }
  }
  return false;
}

std::expected<std::string, std::string> transcribe_installed(std::vector<float> samples, const std::string& language,
                                                             const std::vector<std::string>& vocabulary, bool bias) {
  if (!engine_ready()) {
    auto loaded = load_installed_model();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::unexpected(kNothingInstalled);
  }
  // The engines get an empty optional in place of the word "auto".
  const std::optional<std::string> engine_language =
      language == "auto" ? std::nullopt : std::optional<std::string>(language);
  // Parakeet goes first when both engines have a model loaded. Only this branch passes the
  // vocabulary to the engine; for Whisper it takes effect in finish, on the text.
  if (auto parakeet = parakeet_engine::engine(); parakeet && parakeet->is_model_loaded()) {
    auto text = parakeet->transcribe_dictation(std::move(samples), engine_language,
                                               bias ? vocabulary : std::vector<std::string>{});
    if (!text) return std::unexpected("Parakeet transcription failed: " + text.error());
    return *text;
  }
  if (auto whisper = whisper_engine::engine(); whisper && whisper->is_model_loaded()) {
    auto text = whisper->transcribe_audio(std::move(samples), engine_language);
    if (!text) return std::unexpected("Whisper transcription failed: " + text.error());
    return *text;
  }
  return std::unexpected("The speech model was unloaded. Try again.");
}

}  // namespace

// A language chosen for dictation wins over the app's preference. "auto" remains when neither
// names one.
std::string resolve_language(const settings::DictationSettings& settings) {
  if (settings.language != "auto") return settings.language;
  return app::get_language_preference_internal().value_or("auto");
}

// Writes a 44-byte header followed by 16-bit mono samples at 16 kHz, so the samples must already
// have that rate. One second is 16,000 samples, or 32,000 data bytes, and makes 32,044 bytes in
// all.
std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(44 + samples.size() * 2);
  auto put32 = [&](std::uint32_t v) {
    // Puts out the lowest byte first, which gives WAV's little-endian order on any host.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto text = [&](std::string_view tag) {
    for (char c : tag) out.push_back(static_cast<std::uint8_t>(c));
  };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  text("RIFF");
  // The RIFF size does not count the tag and the size field itself: 44 - 8 = 36 bytes of header
  // remain, plus the data.
  put32(36 + data_bytes);
  text("WAVE");
  text("fmt ");
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(kEngineRate);
  // Bytes per second: 16,000 samples of 2 bytes. The next two fields are the bytes per frame and
  // the bits per sample.
  put32(kEngineRate * 2);
  put16(2);
  put16(16);
  text("data");
  put32(data_bytes);
  for (float sample : samples) {
    // NaN is replaced first, because clamp would let it through and converting it to an integer is
    // undefined. After clamping, 1.0 becomes 32767, -1.0 becomes -32767, and 0.5 becomes 16383 as
    // the fraction is cut off.
    const float clipped = std::isnan(sample) ? 0.0F : std::clamp(sample, -1.0F, 1.0F);
    put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(clipped * 32767.0F)));
  }
  return out;
}

std::expected<void, std::string> open(const std::optional<std::string>& device) {
  if (DICTATION.active.load()) return std::unexpected("a dictation session is already running");
  if (audio::recording::IS_RECORDING.load())
    return std::unexpected("a meeting recording is in progress; dictation is unavailable");
  std::optional<Held> held;
  {
    std::lock_guard lock(standby_mutex);
    // Taken out whichever device it belongs to; after this call no microphone is held in standby.
    held = std::exchange(standby_slot, std::nullopt);
  }
  std::optional<DictationCapture> capture;
  if (held && held->device == device && held->capture.running()) {
    held->capture.arm();  // the words said just before the press come along
    capture.emplace(std::move(held->capture));
  } else {
    // Lets go of a microphone that is held for another device or no longer running, before the new
    // one is launched.
    held.reset();
    capture.emplace(DictationCapture::launch(device, true));
  }
  std::lock_guard lock(capture_mutex);
  capture_slot = std::move(capture);
  return {};
}

std::expected<void, std::string> start() {
  // Taken out of the slot for the wait, so capture_mutex is not held while the microphone gets
  // ready.
  auto capture = take_capture();
  if (!capture) return std::unexpected("no dictation session is running");
  auto ready = DictationCapture::wait_ready(std::move(*capture));
  if (!ready) return std::unexpected(ready.error());
  {
    std::lock_guard lock(capture_mutex);
    capture_slot = std::move(*ready);
  }
  // Set only after the microphone is ready. A failed start leaves the flag clear and the slot
  // empty, so open can be tried again.
  DICTATION.active.store(true);
  return {};
}

// The outer optional says whether to hold a microphone at all, the inner one which: an outer
// nullopt lets go, an inner nullopt holds one without naming a device.
void set_standby(std::optional<std::optional<std::string>> hold) {
  std::lock_guard lock(standby_mutex);
  if (!hold) {
    if (standby_slot) core::log::info(kTarget, "Dictation: letting the held microphone go");
    standby_slot.reset();
    return;
  }
  // Makes repeated calls harmless: a running microphone for the same device is not restarted.
  if (standby_slot && standby_slot->device == *hold && standby_slot->capture.running()) return;
  core::log::info(kTarget, "Dictation: holding the microphone ready");
  // Launched with false, unlike in open, which calls arm when it takes this capture over. The new
  // capture is launched before emplace destroys the old one.
  standby_slot.emplace(Held{DictationCapture::launch(*hold, false), *hold});
}

void begin_live(app::AppHandle& app, std::vector<std::string> vocabulary, std::string language, bool boost,
                std::uint64_t generation) {
  std::optional<incremental::LiveAudio> audio;
  {
    std::lock_guard lock(capture_mutex);
    // Without a capture no worker is started, and finish then transcribes the whole recording
    // itself.
    if (capture_slot) audio = capture_slot->live_audio();
  }
  if (!audio) return;
  auto live = incremental::spawn(app, {std::move(vocabulary), std::move(language), *audio, boost, generation});
  std::lock_guard lock(live_mutex);
  live_slot = std::move(live);  // an older worker ends by itself on the changed generation
}

std::expected<std::string, std::string> transcribe(std::vector<float> samples, const std::string& language,
                                                   const std::vector<std::string>& vocabulary, bool boost) {
  return transcribe_installed(std::move(samples), language, vocabulary, boost);
}

namespace {
// Seconds at 16 kHz after the 250 ms tail and the pre-roll are taken off.
double speech_seconds(std::size_t count, std::size_t lead, std::uint32_t rate) {
  // At least 1, so a rate of 0 cannot divide by zero. For 48,000 samples at 48 kHz with a lead of
  // 9,600: 16,000 at the engine's rate, less 4,000 for the tail and 3,200 for the pre-roll, leaves
  // 8,800 or 0.55 s. Both subtractions stop at zero, since the counts are unsigned and would wrap.
  const std::uint64_t r = std::max<std::uint32_t>(rate, 1);
  std::uint64_t total = count * std::uint64_t{kEngineRate} / r;
  total = total > 4000 ? total - 4000 : 0;  // the tail
  const std::uint64_t pre_roll = lead * std::uint64_t{kEngineRate} / r;
  total = total > pre_roll ? total - pre_roll : 0;
  return static_cast<double>(total) / kEngineRate;
}

// A single finite sample of at least 0.00001 is enough. NaN and infinity do not count as sound.
bool any_sound(const std::vector<float>& samples) {
  return std::any_of(samples.begin(), samples.end(),
                     [](float x) { return std::isfinite(x) && std::fabs(x) >= 0.00001F; });
}
}  // namespace

bool has_speech(const std::vector<float>& samples, std::size_t lead, std::uint32_t rate) {
  // As the 250 ms tail does not count, a recording without pre-roll needs at least 0.65 s to pass
  // the 0.4 s floor.
  if (speech_seconds(samples.size(), lead, rate) < kShortestSpeech || samples.empty()) return false;
  return any_sound(samples);
}

std::optional<std::string> notice_for(const std::vector<float>& samples, std::uint32_t rate, bool reconnected) {
  // Looks for two unbroken seconds of exact zeros after the first sample above 0.001; at 48 kHz
  // that is 96,000 samples. Zeros before any sound do not count, and a faint value other than zero
  // starts the count again, so a quiet microphone that still delivers noise is not reported. This
  // notice takes precedence over the one about reconnecting.
  bool heard = false;
  std::uint64_t zeros = 0;
  for (float x : samples) {
    if (std::fabs(x) > 0.001F) {
      heard = true;
      zeros = 0;
    } else if (x == 0.0F && heard) {
      if (++zeros >= 2ULL * rate) return kSilentNotice;
    } else {
      zeros = 0;
    }
  }
  if (reconnected) return kReconnectedNotice;
  return std::nullopt;
}

std::expected<DictationResult, std::string> finish(app::AppHandle& app, const settings::DictationSettings& settings,
                                                   const std::vector<std::string>& vocabulary,
                                                   std::uint64_t generation) {
  auto capture = take_capture();
  if (!capture) return std::unexpected("no dictation session is running");
  DICTATION.active.store(false);
  auto live = take_live();
  // Set before the capture is finished, so the worker has been told to stop even if the error
  // return below is taken.
  if (live) live->stop->store(true);
  auto captured = DictationCapture::finish(std::move(*capture));
  if (!captured) return std::unexpected(captured.error());
  const std::uint32_t rate = captured->rate;
  const std::vector<float>& samples = captured->samples;
  // The cue is left out when the generation has moved on in the meantime.
  if (settings.sound && GENERATION.load() == generation) commands::play_cue(app, false);
  // transcribe_ms counts from here: it includes waiting for the background worker, but not
  // finishing the capture.
  const auto stopped = std::chrono::steady_clock::now();
  incremental::Committed committed;
  if (live) {
    try {
      // Blocks until the worker has delivered, and rethrows an exception it stored. Marking the
      // work as failed makes the whole recording be transcribed below.
      committed = live->result.get();
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Dictation: background transcription ended abnormally: {}", e.what());
      committed.failed = true;
    }
  }
  DictationResult result;
  result.duration_seconds = static_cast<float>(samples.size()) / static_cast<float>(std::max<std::uint32_t>(rate, 1));
  if (!has_speech(samples, captured->lead, rate)) {
    // What was too short is what came after the press and before the tail, not the whole recording.
    const double heard = speech_seconds(samples.size(), captured->lead, rate);
    if (heard < kShortestSpeech)
      core::log::info(kTarget, "Dictation discarded: {:.2f} s of {:.2f} s recorded is under the {} s floor", heard,
                      result.duration_seconds, kShortestSpeech);
    else
      core::log::info(kTarget, "Dictation discarded: {:.2f} s recorded without any sound", result.duration_seconds);
    // Too little speech is not an error: the caller gets a result in which only the duration has
    // been set.
    return result;
  }
  result.notice = notice_for(samples, rate, captured->reconnected);
  result.language = resolve_language(settings);
  if (settings.engine == settings::SpeechEngine::apple) {
    // The whole recording goes to this recogniser in one go; texts committed by a background
    // worker are not used on this path.
    auto converted = capture::resample_complete(samples, rate);
    if (!converted) return std::unexpected(converted.error());
    auto text = native::apple_transcribe(app, std::move(*converted), result.language, vocabulary, generation);
    if (!text) return std::unexpected(text.error());
    result.raw = *text;
  } else {
    std::vector<std::string> texts;
    std::size_t offset = 0;
    if (!committed.failed) {
      texts = committed.texts;
      // The limit keeps subspan within the samples; an offset past the end would be undefined
      // behaviour.
      offset = std::min(samples.size(), committed.consumed);
    }
    const std::span<const float> rest = std::span<const float>(samples).subspan(offset);
    core::log::info(kTarget, "Dictation: {} stretches done before release, {:.1f} s left", texts.size(),
                    static_cast<double>(rest.size()) / std::max<std::uint32_t>(rate, 1));
    auto cuts = incremental::plan_cuts(rest, rate);
    // The end of the audio closes the last piece; without it, what follows the final cut would be
    // lost. Cuts at 100 and 250 in 400 samples give pieces of 100, 150 and 150.
    cuts.push_back(rest.size());
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      const auto piece = rest.subspan(from, cut - from);
      from = cut;
      // Silence is skipped only once there is a text. With nothing committed, the first piece goes
      // to the engine even if it counts as silent.
      if (!texts.empty() && incremental::silent(piece, rate)) continue;
      auto converted = capture::resample_complete(piece, rate);
      if (!converted) return std::unexpected(converted.error());
      auto text =
          transcribe_installed(std::move(*converted), result.language, vocabulary, settings.audio_vocabulary_boost);
      // One failed piece fails the whole dictation, so a text with a gap in it is not returned as
      // if it were complete.
      if (!text) return std::unexpected(text.error());
      texts.push_back(*text);
    }
    result.raw = incremental::join_texts(texts);
  }
  // Applied to the joined text whichever engine produced it. result.raw keeps the wording from
  // before this step.
  const std::string corrected = parakeet_engine::vocabulary::apply_vocabulary(result.raw, vocabulary);
  result.transcribe_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count());
  core::log::info(kTarget, "Dictation: {:.1f} s of audio, {} characters in {} ms", result.duration_seconds,
                  corrected.size(), result.transcribe_ms);
  result.text = std::string(core::unicode::trim(corrected));
  return result;
}

// Can be called with no session open: both slots are then empty and only the flag is cleared.
void cancel() {
  if (auto capture = take_capture()) {
    capture.reset();  // stops the microphone
    core::log::info(kTarget, "Dictation cancelled");
  }
  DICTATION.active.store(false);
  if (auto live = take_live()) live->stop->store(true);
}

void warm_up() {
  // Does nothing during a meeting recording or when a model is already loaded.
  if (audio::recording::IS_RECORDING.load() || engine_ready()) return;
  (void)parakeet_engine::parakeet_init();
  // The time logged at the end covers loading the model and, for Parakeet, a run on 8,000 zero
  // samples, half a second at 16 kHz.
  const auto began = std::chrono::steady_clock::now();
  auto loaded = load_installed_model();
  if (!loaded) {
    core::log::warn(kTarget, "Dictation: warm-up failed: {}", loaded.error());
    return;
  }
  if (!*loaded) {
    core::log::info(kTarget, "Dictation: no speech model installed to warm up");
    return;
  }
  // A first run on silence, so that the user's first dictation does not pay for it.
  if (auto parakeet = parakeet_engine::engine(); parakeet && parakeet->is_model_loaded())
    (void)parakeet->transcribe_dictation(std::vector<float>(8'000, 0.0F), std::nullopt, {});
  core::log::info(
      kTarget, "Dictation: speech model warm in {}ms",
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
}

// Four times the captured level, capped at 1: 0.1 gives 0.4, and 0.25 or more gives the full 1.0.
float level() { return std::min(1.0F, capture::LEVEL.load() * 4.0F); }

}  // namespace dictation::session
