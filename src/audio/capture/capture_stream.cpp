/*
 * Carries captured samples from a device or the system tap into a CaptureSink, and runs the
 * microphone and system streams of a recording. AudioStream::create picks the route: a device
 * stream calls the sink from its own callback, while a tap is drained by a TapTask thread that
 * hands on fixed batches. Stopping has two steps, and their order matters: halt() ends delivery,
 * then finish() lets the sink give out what it still holds. AudioStreamManager owns both streams
 * and can replace one while the other runs.
 */
#include "audio/capture/capture_stream.h"

#include <chrono>
#include <thread>
#include <utility>

#include "audio/backend_config.h"
#include "audio/capture/recording_state.h"
#include "audio/devices/configuration.h"
#include "core/log.h"

namespace audio::capture {
namespace aio = platform::audio_io;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::stream";

// The converted samples live in a vector local to the callback, so the sink must use or copy them
// before process_audio_data returns.
template <class T>
aio::DataCallback scaled(std::shared_ptr<CaptureSink> sink, float scale) {
  return [sink = std::move(sink), scale](const aio::SampleBlock& block) {
    auto in = block.as<T>();
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) * scale;
    sink->process_audio_data(out);
  };
}

const char* side(DeviceType type) { return type == DeviceType::Microphone ? "Microphone" : "System"; }

// Both server cases go to handle_server_loss, where the flag is true only if the server is gone.
// Everything else is a stream error, with its flag true only when the device is no longer
// available.
void report(CaptureSink& sink, const aio::StreamError& error) {
  switch (error.kind) {
    case aio::StreamError::Kind::ServerInterrupted:
      sink.handle_server_loss(false);
      return;
    case aio::StreamError::Kind::ServerGone:
      sink.handle_server_loss(true);
      return;
    default:
      sink.handle_stream_error(error.message, error.kind == aio::StreamError::Kind::DeviceNotAvailable);
  }
}
}  // namespace

// The returned callback shares ownership of the sink, so the sink lives at least as long as the
// stream that holds the callback. A null sink is accepted here because it is only dereferenced
// when a block arrives; create() relies on that to test a format.
std::expected<aio::DataCallback, std::string> data_callback_for(aio::SampleFormat format,
                                                                std::shared_ptr<CaptureSink> sink) {
  switch (format) {
    case aio::SampleFormat::F32:
      return aio::DataCallback(
          [sink = std::move(sink)](const aio::SampleBlock& block) { sink->process_audio_data(block.as<float>()); });
    case aio::SampleFormat::I16:
      // 32767 becomes 1.0, while -32768 becomes about -1.00003, so the negative end can pass -1 by
      // a hair.
      return scaled<std::int16_t>(std::move(sink), 1.0f / 32767.0f);
    case aio::SampleFormat::I8:
      return scaled<std::int8_t>(std::move(sink), 1.0f / 127.0f);
    case aio::SampleFormat::I32:
      // A float can't hold 2147483647 and rounds it to 2147483648, so the largest input still
      // comes out as 1.0.
      return scaled<std::int32_t>(std::move(sink), 1.0f / 2147483648.0f);
    default:
      return std::unexpected(fmt::format("Unsupported sample format: {}", aio::to_string(format)));
  }
}

// The thread starts in the constructor body, when every member it reaches through this already
// exists. It keeps its own reference to the sink and has to be joined before tap_ is destroyed.
TapTask::TapTask(std::unique_ptr<SystemAudioTap> tap, std::shared_ptr<CaptureSink> sink, std::string device_name)
    : tap_(std::move(tap)) {
  thread_ = std::thread([this, sink = std::move(sink), name = std::move(device_name)] {
    core::log::info(kTarget, "✅ Stream: Core Audio processing task started for {}", name);
    std::vector<float> batch;
    batch.reserve(kTapBatch);
    std::vector<float> scratch(kTapBatch);
    for (;;) {
      // Asking only for the room left keeps a batch from passing kTapBatch: with 1,000 samples
      // held, at most 24 are read. A full batch is cleared below, so the request is never empty.
      std::size_t got = tap_->read(std::span(scratch).first(kTapBatch - batch.size()));
      // An abort discards both the samples just read and the partial batch, and finished_ stays
      // false.
      if (aborted_.load()) return;
      // take_interruption() also clears the flag, so one loss is reported once; left set, it would
      // make read() return 0 again at once on an empty ring.
      if (got == 0 && tap_->take_interruption()) {
        // Everything captured before the server went is handed on before the sink hears of it.
        if (!batch.empty()) sink->process_audio_data(batch);
        batch.clear();
        sink->handle_server_loss(false);
        continue;
      }
      // Zero without an interruption means that the tap has ended and its ring is drained.
      if (got == 0) break;
      batch.insert(batch.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(got));
      if (batch.size() == kTapBatch) {
        sink->process_audio_data(batch);
        batch.clear();
      }
    }
    // The last block may be short: 2,500 samples followed by the end reach the sink as 1,024,
    // 1,024 and 452.
    if (!batch.empty()) sink->process_audio_data(batch);
    core::log::info(kTarget, "⚠️ Stream: Core Audio processing task ended for {}", name);
    finished_.store(true);
  });
}

void TapTask::abort() {
  if (!thread_.joinable()) return;
  // Set before terminate() wakes the reader, so that the thread finds the flag when its read
  // returns and leaves without delivering more. The joinable check above makes a repeated call do
  // nothing.
  aborted_.store(true);
  tap_->terminate();
  thread_.join();
}

void TapTask::finish() {
  if (!thread_.joinable()) return;
  // Unlike abort(), this leaves aborted_ false, so the thread goes on reading until the ring is
  // empty and then hands on the partial batch. The join returns after that last delivery.
  tap_->end_capture();
  thread_.join();
}

// After finish() the thread is no longer joinable and this does nothing; otherwise the join here
// keeps the thread from outliving the tap it reads.
TapTask::~TapTask() { abort(); }

// Returns a stream that is already running, or an error text. The sink is made only once the rate
// and channel count are known, and both routes keep it in sink_ for the later finish().
std::expected<std::unique_ptr<AudioStream>, std::string> AudioStream::create(aio::Host& host, SharedAudioDevice device,
                                                                             DeviceType device_type,
                                                                             const CaptureFactory& factory,
                                                                             const AudioSender& sender) {
  const auto backend = backend_config::get_current_backend();
  // Only system audio under the CoreAudio backend takes the tap; a microphone goes through the
  // device input layer whatever the backend.
  const bool use_tap = device_type == DeviceType::System && backend == AudioCaptureBackend::CoreAudio;
  core::log::info(kTarget, "🎵 Stream: Creating audio stream for device: {} with backend: {}, device_type: {}",
                  device->name, audio::to_string(backend), side(device_type));
  core::log::info(kTarget, "🎵 Stream: use_core_audio = {}, device_type == System: {}, backend == CoreAudio: {}",
                  use_tap, device_type == DeviceType::System, backend == AudioCaptureBackend::CoreAudio);
  std::unique_ptr<AudioStream> stream(new AudioStream());
  stream->device_ = device;
  if (use_tap) {
    core::log::info(kTarget, "🔊 Stream: Creating Core Audio stream for device: {}", device->name);
    // The tap wants its error callback before it opens, but the sink needs the sample rate known
    // only afterwards. This shared cell joins the two: the callback holds it from the start, and
    // the sink is put in once the factory has made it.
    auto sink_holder = std::make_shared<std::shared_ptr<CaptureSink>>();
    auto tap = SystemAudioTap::start(host, [sink_holder](const aio::StreamError& error) {
      if (auto sink = *sink_holder) report(*sink, error);
    });
    if (!tap) {
      core::log::error(kTarget, "❌ Stream: CoreAudioCapture::new() failed: {}", tap.error());
      return std::unexpected("Failed to create Core Audio capture: " + tap.error());
    }
    const std::uint32_t rate = (*tap)->sample_rate();
    core::log::info(kTarget, "✅ Stream: Core Audio stream created with sample rate: {} Hz", rate);
    auto sink = factory(device, rate, 1, device_type, sender);
    *sink_holder = sink;
    stream->sink_ = sink;
    // Reading starts inside this constructor, so the sink has to exist and be in the holder by
    // now. The task takes over the tap.
    stream->tap_task_ = std::make_unique<TapTask>(std::move(*tap), sink, device->name);
    core::log::info(kTarget, "✅ Stream: Core Audio stream fully initialized for device: {}", device->name);
    return stream;
  }
  core::log::info(kTarget, "Using the device input layer ({}) for device: {}", host.name(), device->name);
  auto resolved = devices::get_device_and_config(host, *device);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& config = resolved->config;
  core::log::info(kTarget, "Audio config - Sample rate: {}, Channels: {}, Format: {}", config.sample_rate,
                  config.channels, aio::to_string(config.sample_format));
  // Unsupported formats fail before the conditioning object is made.
  auto probe = data_callback_for(config.sample_format, nullptr);
  if (!probe) return std::unexpected(probe.error());
  auto sink = factory(device, config.sample_rate, config.channels, device_type, sender);
  auto on_data = data_callback_for(config.sample_format, sink);
  // Both callbacks hold the sink, so it stays alive until the input stream releases them.
  auto built = host.build_input_stream(resolved->device, config, std::move(*on_data),
                                       [sink](const aio::StreamError& error) { report(*sink, error); });
  if (!built) return std::unexpected(built.error());
  // If play fails, the local stream object is destroyed on return, and its callbacks with it.
  if (auto played = (*built)->play(); !played) return std::unexpected(played.error());
  core::log::info(kTarget, "Audio stream started for device: {}", device->name);
  stream->sink_ = sink;
  stream->input_stream_ = std::move(*built);
  return stream;
}

void AudioStream::stop() {
  halt();
  finish();
}

// device_ doubles as the mark of a running stream: it is cleared at the end, so a second halt()
// returns at once. sink_ is left alone for finish().
void AudioStream::halt() {
  if (!device_) return;
  core::log::info(kTarget, "Stopping audio stream for device: {}", device_->name);
  if (tap_task_) {
    core::log::info(kTarget, "Ending Core Audio task...");
    // This must come before the reset, since the task's destructor alone would abort and lose the
    // samples still in the ring.
    tap_task_->finish();
    core::log::info(kTarget, "Core Audio task ended");
    tap_task_.reset();
  }
  if (input_stream_) {
    // A failed pause is only logged; the reset below still releases the stream.
    if (auto paused = input_stream_->pause(); !paused)
      core::log::warn(kTarget, "Failed to pause stream before drop: {}", paused.error());
    core::log::info(kTarget, "Stream paused, now dropping to release callbacks");
    input_stream_.reset();
  }
  device_.reset();
  core::log::info(kTarget, "Audio stream stopped and device reference dropped");
}

void AudioStream::finish() {
  // The exchange empties sink_, so a repeated call does nothing, and the local pointer keeps the
  // sink alive while it finishes.
  if (auto sink = std::exchange(sink_, nullptr)) sink->finish();
}

// The sink's finish() is not called here and an unfinished tap loses its partial batch, so call
// stop() first to keep the tail of a recording.
AudioStream::~AudioStream() {
  // Dropping without stop still ends the callbacks before the conditioning object goes.
  tap_task_.reset();
  input_stream_.reset();
}

AudioStreamManager::AudioStreamManager(std::shared_ptr<RecordingState> state, CaptureFactory factory,
                                       std::shared_ptr<aio::Host> host)
    : state_(std::move(state)), factory_(std::move(factory)), host_(std::move(host)) {}

AudioStreamManager::~AudioStreamManager() { stop_streams(); }

// The two sides fail differently: a microphone error ends the call, while a system audio error is
// only logged, so a recording can go on with the microphone alone. A null device skips its side.
std::expected<void, std::string> AudioStreamManager::start_streams(SharedAudioDevice microphone,
                                                                   SharedAudioDevice system_audio, AudioSender sender) {
  core::log::info(kTarget, "🎙️ Starting audio streams with backend: {}",
                  audio::to_string(backend_config::get_current_backend()));
  // A host given at construction wins; otherwise the platform default is opened for this call.
  auto host = host_;
  if (!host) {
    auto chosen = aio::default_host();
    if (!chosen) return std::unexpected(chosen.error());
    host = *chosen;
  }
  if (microphone) {
    core::log::info(kTarget, "🎤 Creating microphone stream: {} (always through the device input layer)",
                    microphone->name);
    auto stream = AudioStream::create(*host, microphone, DeviceType::Microphone, factory_, sender);
    if (!stream) {
      core::log::error(kTarget, "❌ Failed to create microphone stream: {}", stream.error());
      return std::unexpected(stream.error());
    }
    if (state_) state_->set_microphone_device(microphone);
    microphone_stream_ = std::move(*stream);
    core::log::info(kTarget, "✅ Microphone stream created successfully");
  } else {
    core::log::info(kTarget, "ℹ️ No microphone device specified, skipping microphone stream");
  }
  if (system_audio) {
    core::log::info(kTarget, "🔊 Creating system audio stream: {} (backend: {})", system_audio->name,
                    audio::to_string(backend_config::get_current_backend()));
    auto stream = AudioStream::create(*host, system_audio, DeviceType::System, factory_, sender);
    if (!stream) {
      core::log::warn(kTarget, "⚠️ Failed to create system audio stream: {}", stream.error());
    } else {
      if (state_) state_->set_system_device(system_audio);
      system_stream_ = std::move(*stream);
      core::log::info(kTarget, "✅ System audio stream created with {} backend",
                      audio::to_string(backend_config::get_current_backend()));
    }
  } else {
    core::log::info(kTarget, "ℹ️ No system device specified, skipping system audio stream");
  }
  // With no microphone given and a failed system stream, both slots are empty and the caller gets
  // this error despite the warning-only handling above.
  if (!microphone_stream_ && !system_stream_) return std::unexpected("No audio streams could be created");
  return {};
}

// The device must not be null, as its name is read at once. Any kind other than Microphone selects
// the system slot.
std::expected<void, std::string> AudioStreamManager::restart_stream(DeviceType kind, SharedAudioDevice device) {
  const bool microphone = kind == DeviceType::Microphone;
  std::unique_ptr<AudioStream>& slot = microphone ? microphone_stream_ : system_stream_;
  core::log::info(kTarget, "Restarting the {} stream on {}", microphone ? "microphone" : "system audio", device->name);
  // Moving out of the slot leaves it empty from here on, also if opening the new stream fails. The
  // old stream is stopped, flushed and destroyed by the end of this statement, before the wait.
  if (auto old = std::move(slot)) old->stop();
  // The device needs a moment after its old stream closed before it opens again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto host = host_;
  if (!host) {
    auto chosen = aio::default_host();
    if (!chosen) return std::unexpected(chosen.error());
    host = *chosen;
  }
  auto stream = AudioStream::create(*host, device, kind, factory_, {});
  if (!stream) return std::unexpected(stream.error());
  if (state_) {
    if (microphone)
      state_->set_microphone_device(device);
    else
      state_->set_system_device(device);
  }
  slot = std::move(*stream);
  return {};
}

// Both streams are halted before either sink is finished, so every captured sample of both sides
// has been delivered when flushing begins. Moving them out empties the slots, so the destructor
// finds nothing left after an explicit stop.
void AudioStreamManager::stop_streams() {
  core::log::info(kTarget, "Stopping all audio streams");
  auto microphone = std::move(microphone_stream_);
  auto system = std::move(system_stream_);
  if (microphone) microphone->halt();
  if (system) system->halt();
  // The system side first: its last blocks are the echo canceller's reference for the microphone's last.
  if (system) system->finish();
  if (microphone) microphone->finish();
  core::log::info(kTarget, "All audio streams stopped successfully");
}

}  // namespace audio::capture
