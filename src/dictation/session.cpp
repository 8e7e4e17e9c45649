#include "dictation/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/language.h"
#include "audio/capture/resampler.h"
#include "audio/recording/recording_flag.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "dictation/dictation_state.h"
#include "dictation/native.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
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
constexpr int kSpeechPolls = 300;
constexpr auto kSpeechPoll = 100ms;

// The microphone of one dictation: mono samples at the device's rate.
class Capture {
 public:
  static std::expected<std::shared_ptr<Capture>, std::string> open(const std::optional<std::string>& name) {
    auto host = platform::audio_io::default_host();
    if (!host) return std::unexpected(host.error());
    std::optional<platform::audio_io::DeviceInfo> device;
    if (name) {
      auto devices = (*host)->devices();
      if (devices)
        for (const auto& candidate : *devices)
          if (candidate.supports_input && candidate.name == *name) device = candidate;
    }
    if (!device) {
      auto fallback = (*host)->default_input_device();
      if (!fallback) return std::unexpected(fallback.error());
      if (!*fallback) return std::unexpected("No microphone is available. Connect one and try again.");
      device = **fallback;
    }
    auto config = (*host)->default_input_config(*device);
    if (!config) return std::unexpected(config.error());
    auto capture = std::shared_ptr<Capture>(new Capture(config->sample_rate, config->channels));
    std::weak_ptr<Capture> weak = capture;
    auto stream = (*host)->build_input_stream(
        *device, *config,
        [weak](const platform::audio_io::SampleBlock& block) {
          if (auto self = weak.lock()) self->deliver(block);
        },
        [weak](const platform::audio_io::StreamError& error) {
          if (auto self = weak.lock()) self->fail(error.message);
        });
    if (!stream) return std::unexpected(stream.error());
    if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
    capture->stream_ = std::move(*stream);
    core::log::info(kTarget, "Dictation: microphone '{}' open at {} Hz", device->name, config->sample_rate);
    return capture;
  }

  std::expected<void, std::string> wait_ready() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, kReadyTimeout, [&] { return delivered_ || error_; }))
      return std::unexpected("Timed out opening the microphone");
    if (!delivered_ && error_) return std::unexpected(*error_);
    return {};
  }

  // Stops the stream and hands over the samples, converted to the engines' rate.
  std::vector<float> stop() {
    stream_.reset();  // no callback runs after this
    std::vector<float> samples;
    {
      std::lock_guard lock(mutex_);
      samples.swap(samples_);
    }
    return audio::capture::resample_audio(samples, rate_, kEngineRate);
  }

  float level() const { return level_.load(); }

 private:
  Capture(std::uint32_t rate, std::uint16_t channels) : rate_(rate), channels_(std::max<std::uint16_t>(1, channels)) {}

  void deliver(const platform::audio_io::SampleBlock& block) {
    std::vector<float> interleaved(block.samples);
    using platform::audio_io::SampleFormat;
    if (block.format == SampleFormat::F32) {
      auto in = block.as<float>();
      std::copy(in.begin(), in.end(), interleaved.begin());
    } else if (block.format == SampleFormat::I16) {
      auto in = block.as<std::int16_t>();
      std::transform(in.begin(), in.end(), interleaved.begin(), [](std::int16_t v) { return v / 32768.0F; });
    } else if (block.format == SampleFormat::I32) {
      auto in = block.as<std::int32_t>();
      std::transform(in.begin(), in.end(), interleaved.begin(), [](std::int32_t v) { return v / 2147483648.0F; });
    } else {
      return;
    }
    auto mono = channels_ > 1 ? audio::capture::audio_to_mono(interleaved, channels_) : std::move(interleaved);
    float sum = 0;
    for (float v : mono) sum += v * v;
    level_.store(mono.empty() ? 0.0F : std::min(1.0F, std::sqrt(sum / static_cast<float>(mono.size())) * 4.0F));
    {
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), mono.begin(), mono.end());
      delivered_ = true;
    }
    ready_.notify_all();
  }

  void fail(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      error_ = message;
    }
    core::log::warn(kTarget, "Dictation: microphone failed: {}", message);
    ready_.notify_all();
  }

  std::uint32_t rate_;
  std::uint16_t channels_;
  std::unique_ptr<platform::audio_io::InputStream> stream_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<float> samples_;
  bool delivered_ = false;
  std::optional<std::string> error_;
  std::atomic<float> level_{0};
};

std::mutex capture_mutex;
std::shared_ptr<Capture> capture_slot;

std::shared_ptr<Capture> take_capture() {
  std::lock_guard lock(capture_mutex);
  return std::exchange(capture_slot, nullptr);
}

constexpr const char* kNothingInstalled =
    "No speech model is installed. Choose Apple on-device speech in dictation preferences on a supported Mac, or "
    "download a model in AI Models.";

bool engine_ready() {
  if (auto parakeet = parakeet_engine::engine(); parakeet && parakeet->is_model_loaded()) return true;
  if (auto whisper = whisper_engine::engine(); whisper && whisper->is_model_loaded()) return true;
  return false;
}

// Loads the first installed model, Parakeet and Canary before Whisper; false when none is installed.
std::expected<bool, std::string> load_installed_model() {
  (void)parakeet_engine::parakeet_init();
  if (auto parakeet = parakeet_engine::engine()) {
    for (const auto& model : parakeet->discover_models()) {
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

std::expected<std::string, std::string> transcribe(std::vector<float> samples, const std::string& language,
                                                   const std::vector<std::string>& vocabulary, bool bias) {
  if (!engine_ready()) {
    auto loaded = load_installed_model();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::unexpected(kNothingInstalled);
  }
  const std::optional<std::string> engine_language =
      language == "auto" ? std::nullopt : std::optional<std::string>(language);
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

// The temporary file holds the user's speech: made only by us, readable only by us, gone on every path.
class TemporaryWav {
 public:
  static std::expected<TemporaryWav, std::string> write(const std::vector<std::uint8_t>& bytes) {
    const auto path = std::filesystem::temp_directory_path() / ("parvolen-dictation-" + core::ids::uuid_v4() + ".wav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string("Could not write the recording: ") + std::strerror(errno));
    TemporaryWav file(path);
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n <= 0) {
        ::close(fd);
        return std::unexpected(std::string("Could not write the recording: ") + std::strerror(errno));
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return std::expected<TemporaryWav, std::string>(std::move(file));
  }
  TemporaryWav(TemporaryWav&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~TemporaryWav() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryWav(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The on-device recogniser of the desktop, through the native module, on a WAV file of the whole recording.
std::expected<std::string, std::string> transcribe_on_device(app::AppHandle& app, const std::vector<float>& samples,
                                                             const std::string& language,
                                                             const std::vector<std::string>& vocabulary,
                                                             std::uint64_t generation) {
  auto file = TemporaryWav::write(wav_bytes(samples));
  if (!file) return std::unexpected(file.error());
  auto started = native::call(app, Json{{"op", "speechStart"},
                                        {"id", core::ids::uuid_v4()},
                                        {"path", file->path().string()},
                                        {"language", language},
                                        {"vocabulary", vocabulary}});
  if (!started) return std::unexpected(started.error());
  for (int poll = 0; poll < kSpeechPolls; ++poll) {
    if (GENERATION.load() != generation) {
      (void)native::call(app, Json{{"op", "speechCancel"}});
      return std::unexpected("Dictation cancelled");
    }
    auto reply = native::call(app, Json{{"op", "speechPoll"}});
    if (!reply) {
      (void)native::call(app, Json{{"op", "speechCancel"}});
      return std::unexpected(reply.error());
    }
    if (reply->is_object() && reply->contains("text") && (*reply)["text"].is_string())
      return (*reply)["text"].get<std::string>();
    std::this_thread::sleep_for(kSpeechPoll);
  }
  (void)native::call(app, Json{{"op", "speechCancel"}});
  return std::unexpected("Apple speech took too long. Try again or choose an installed model.");
}

}  // namespace

std::string resolve_language(const settings::DictationSettings& settings) {
  if (settings.language != "auto") return settings.language;
  return app::get_language_preference_internal().value_or("auto");
}

std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(44 + samples.size() * 2);
  auto put32 = [&](std::uint32_t v) {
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
  put32(36 + data_bytes);
  text("WAVE");
  text("fmt ");
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(kEngineRate);
  put32(kEngineRate * 2);
  put16(2);
  put16(16);
  text("data");
  put32(data_bytes);
  for (float sample : samples) {
    const float clipped = std::isnan(sample) ? 0.0F : std::clamp(sample, -1.0F, 1.0F);
    put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(clipped * 32767.0F)));
  }
  return out;
}

std::expected<void, std::string> open(const std::optional<std::string>& device) {
  if (DICTATION.active.load()) return std::unexpected("a dictation session is already running");
  if (audio::recording::IS_RECORDING.load())
    return std::unexpected("a meeting recording is in progress; dictation is unavailable");
  auto capture = Capture::open(device);
  if (!capture) return std::unexpected(capture.error());
  std::lock_guard lock(capture_mutex);
  capture_slot = std::move(*capture);
  return {};
}

std::expected<void, std::string> start() {
  std::shared_ptr<Capture> capture;
  {
    std::lock_guard lock(capture_mutex);
    capture = capture_slot;
  }
  if (!capture) return std::unexpected("no dictation session is running");
  if (auto ready = capture->wait_ready(); !ready) {
    std::lock_guard lock(capture_mutex);
    if (capture_slot == capture) capture_slot.reset();
    return std::unexpected(ready.error());
  }
  DICTATION.active.store(true);
  return {};
}

std::expected<DictationResult, std::string> finish(app::AppHandle& app, const settings::DictationSettings& settings,
                                                   const std::vector<std::string>& vocabulary) {
  const std::uint64_t generation = GENERATION.load();
  auto capture = take_capture();
  DICTATION.active.store(false);
  if (!capture) return std::unexpected("no dictation session is running");
  auto samples = capture->stop();
  const auto stopped = std::chrono::steady_clock::now();
  DictationResult result;
  result.duration_seconds = static_cast<float>(samples.size()) / static_cast<float>(kEngineRate);
  result.language = resolve_language(settings);
  auto text = settings.engine == settings::SpeechEngine::apple
                  ? transcribe_on_device(app, samples, result.language, vocabulary, generation)
                  : transcribe(std::move(samples), result.language, vocabulary, settings.audio_vocabulary_boost);
  if (!text) return std::unexpected(text.error());
  result.transcribe_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count());
  result.raw = std::string(core::unicode::trim(*text));
  result.text = result.raw;
  return result;
}

void cancel() {
  if (auto capture = take_capture()) capture->stop();
  DICTATION.active.store(false);
}

float level() {
  std::lock_guard lock(capture_mutex);
  return capture_slot ? capture_slot->level() : 0.0F;
}

}  // namespace dictation::session
