/*
 * Records a microphone on a thread of its own into a shared buffer and hands over the whole
 * recording at the end. The stream's callback converts each block to mono at one fixed rate and
 * appends it, while the thread waits for the first samples, reports the rate, and then reopens the
 * stream whenever it fails or falls silent. A caller goes through launch, wait_ready, arm if the
 * capture was launched unarmed, and finish; dropping the capture instead only tells the thread to
 * stop. The conversion to 16 kHz is a separate step on the finished samples.
 */
#include "dictation/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/capture/resampler.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode_text.h"
#include "platform/audio_io/audio_io.h"

namespace dictation::capture {

using namespace std::chrono_literals;
namespace audio_io = platform::audio_io;

namespace {
// The microphone delivers in real time, whatever clock the rest of the dictation runs on: its waits
// (first samples, watchdog, reopening, the tail) follow the audio.
const core::Clock& audio_clock() { return core::system_clock(); }
}  // namespace

// Held through shared_ptr by the capture, its thread and the stream callbacks, so it outlives a
// capture dropped while the thread is still closing the stream. The samples are guarded by the
// buffer's own mutex and the rate by rate_mutex; origin is written before the thread starts and
// only read afterwards.
struct DictationCapture::Shared {
  std::chrono::steady_clock::time_point origin;
  std::shared_ptr<incremental::LiveAudio::Buffer> buffer = std::make_shared<incremental::LiveAudio::Buffer>();
  std::mutex rate_mutex;
  // Empty until the first opening, then never changed, so that all samples in the buffer share one
  // rate even when a later device runs at another.
  std::optional<std::uint32_t> rate;
  // Time of the latest block in milliseconds since origin; the watch loop compares it with
  // elapsed_ms.
  std::atomic<std::uint64_t> last_audio_ms{0};
  std::atomic<std::uint32_t> reopens{0};
  // While false the buffer is a rolling window of the last 450 ms; once true it only grows, up to
  // the ceiling.
  std::atomic<bool> armed{false};
  // Set by the stream's error callback, read and cleared by the watch loop.
  std::atomic<bool> disconnected{false};

  std::optional<std::uint32_t> capture_rate() {
    std::lock_guard lock(rate_mutex);
    return rate;
  }
  std::uint64_t elapsed_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(audio_clock().steady_now() - origin).count());
  }
};

// The thread's one message: the capture rate, or why the microphone gave nothing.
struct DictationCapture::Ready {
  core::Channel<std::expected<std::uint32_t, std::string>> channel;
};

namespace {

// The capture threads still running, dropped ones included. Never destroyed: a thread ends after it.
struct Threads {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};
Threads& threads() {
  static auto* instance = new Threads;
  return *instance;
}

constexpr const char* kTarget = "app_lib::dictation::capture";
constexpr std::uint32_t kEngineRate = 16'000;
constexpr std::uint64_t kCeilingSeconds = 1800;
constexpr std::uint64_t kPreRollMs = 450;
constexpr auto kReadyLimit = 5s;
constexpr auto kFirstSampleLimit = 2500ms;
constexpr auto kFirstSampleLook = 5ms;
constexpr auto kWatchEvery = 20ms;
constexpr std::uint64_t kSilentLimitMs = 1500;
constexpr auto kReopenEvery = 250ms;
constexpr auto kTail = 250ms;
constexpr const char* kNoAudio =
    "No audio is arriving from this microphone. Check its connection or choose another microphone in settings.";

using Shared = DictationCapture::Shared;

// ceiling and pre_roll are sample counts at the capture rate, because they are applied after the
// conversion. At 48000 Hz they are 86,400,000 and 21,600.
struct BlockSettings {
  std::uint64_t ceiling;
  std::uint64_t pre_roll;
  std::uint32_t device_rate;
  std::uint32_t capture_rate;
  std::uint16_t channels;
};

// Linear interpolation to the capture rate: a microphone found at a reopening may run at another rate.
std::vector<float> convert_rate(const std::vector<float>& in, std::uint32_t from, std::uint32_t to) {
  const std::size_t n = in.size();
  // The product is taken in 64 bits: 441 samples from 44100 to 48000 Hz give 480. The block must
  // not be empty, since n - 1 below would wrap.
  const auto count = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * to / from);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double p = static_cast<double>(i) * from / to;
    const auto k = static_cast<std::size_t>(p);
    // Each block is converted by itself, so the last sample stands in for a neighbour that would
    // come from the next block.
    const std::size_t next = std::min(k + 1, n - 1);
    out[i] = static_cast<float>(in[k] + (in[next] - in[k]) * (p - static_cast<double>(k)));
  }
  return out;
}

void append(Shared& shared, std::vector<float> block, const BlockSettings& settings) {
  // Mixing comes before the rate conversion, which treats neighbouring values as successive in
  // time and would blend interleaved channels into one another.
  if (settings.channels >= 2) block = audio::capture::audio_to_mono(block, settings.channels);
  if (settings.device_rate != settings.capture_rate && !block.empty())
    block = convert_rate(block, settings.device_rate, settings.capture_rate);
  double sum = 0;
  for (float x : block) sum += static_cast<double>(x) * x;
  // The level is the block's root mean square; the lower bound of 1 makes an empty block give 0
  // instead of NaN.
  LEVEL.store(static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(block.size(), 1)))));
  // Stored for every block, however quiet, so the watch loop measures delivery and not loudness.
  // It also comes before the ceiling check, so a full buffer does not look like a dead microphone.
  shared.last_audio_ms.store(shared.elapsed_ms());
  std::lock_guard lock(shared.buffer->mutex);
  auto& samples = shared.buffer->samples;
  if (!shared.armed.load()) {
    samples.insert(samples.end(), block.begin(), block.end());
    // Drops the oldest samples: at 48000 Hz a block of 480 arriving at a full window of 21,600
    // pushes out the first 480.
    if (samples.size() > settings.pre_roll)
      samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(settings.pre_roll));
    return;
  }
  // The block that crosses the ceiling is cut to the room left; later ones end here, before the
  // warning, so it is not repeated for each block.
  if (samples.size() >= settings.ceiling) return;
  const std::size_t room = settings.ceiling - samples.size();
  if (room < block.size()) {
    core::log::warn(kTarget, "Dictation hit the {}s ceiling; truncating", kCeilingSeconds);
    block.resize(room);
  }
  samples.insert(samples.end(), block.begin(), block.end());
}

std::vector<float> to_float(const audio_io::SampleBlock& block) {
  using audio_io::SampleFormat;
  std::vector<float> out(block.samples);
  if (block.format == SampleFormat::F32) {
    auto in = block.as<float>();
    std::copy(in.begin(), in.end(), out.begin());
  } else if (block.format == SampleFormat::I16) {
    // Both integer formats end up in [-1, 1): a signed -32768 becomes -1, and an unsigned 32768,
    // the middle of its range, becomes 0. The last branch can assume U16 because open_stream
    // refuses the formats not handled here.
    auto in = block.as<std::int16_t>();
    std::transform(in.begin(), in.end(), out.begin(), [](std::int16_t x) { return x / 32768.0F; });
  } else {
    auto in = block.as<std::uint16_t>();
    std::transform(in.begin(), in.end(), out.begin(), [](std::uint16_t x) { return (x - 32768.0F) / 32768.0F; });
  }
  return out;
}

// A preferred name may carry the " (input)" the device lists add to tell inputs from outputs.
std::string device_name_of(const std::string& preferred) {
  std::string name(core::unicode::trim(preferred));
  constexpr std::string_view kSuffix = " (input)";
  // The suffix is compared without regard to ASCII case and the rest of the name keeps its own:
  // "USB Mic (Input)" becomes "USB Mic".
  if (name.size() >= kSuffix.size() &&
      core::text::ascii_lower(std::string_view(name).substr(name.size() - kSuffix.size())) == kSuffix)
    name.resize(name.size() - kSuffix.size());
  return name;
}

struct Opened {
  std::unique_ptr<audio_io::InputStream> stream;
  std::uint32_t rate;
};

std::expected<Opened, std::string> open_stream(const std::shared_ptr<Shared>& shared,
                                               const std::optional<std::string>& preferred) {
  // Serves the first opening and every reopening alike. The device is chosen afresh each time, so
  // a reopening can fall back to the system default when the preferred microphone is gone, or
  // return to it once it is back.
  auto host = audio_io::default_host();
  if (!host) return std::unexpected(host.error());
  std::optional<audio_io::DeviceInfo> device;
  if (preferred) {
    const std::string wanted = device_name_of(*preferred);
    auto devices = (*host)->devices();
    if (!devices) return std::unexpected(devices.error());
    for (const auto& candidate : *devices)
      if (candidate.supports_input && candidate.name == wanted) {
        device = candidate;
        break;
      }
    if (!device)
      core::log::warn(
          kTarget, "Dictation: preferred microphone '{}' is unavailable; falling back to the system default", wanted);
  }
  if (!device) {
    auto fallback = (*host)->default_input_device();
    if (!fallback) return std::unexpected(fallback.error());
    // A failed query and a system without an input device are told apart: the first carries the
    // host's error, the second arrives as an empty result.
    if (!*fallback) return std::unexpected(std::string("no default input device"));
    device = **fallback;
  }
  auto config = (*host)->default_input_config(*device);
  if (!config) return std::unexpected(config.error());
  std::uint32_t rate = 0;
  {
    std::lock_guard lock(shared->rate_mutex);
    // The first opening fixes the capture rate. If that was 48000 and a reopened device runs at
    // 44100, the rate stays 48000 and append converts the blocks.
    if (!shared->rate) shared->rate = config->sample_rate;
    rate = *shared->rate;
  }
  core::log::info(kTarget, "Dictation input: '{}' {}Hz {}ch {}", device->name.empty() ? "unknown" : device->name,
                  config->sample_rate, config->channels, audio_io::to_string(config->sample_format));
  using audio_io::SampleFormat;
  const SampleFormat format = config->sample_format;
  if (format != SampleFormat::F32 && format != SampleFormat::I16 && format != SampleFormat::U16)
    return std::unexpected(fmt::format("unsupported sample format: {}", audio_io::to_string(format)));
  const BlockSettings settings{std::uint64_t{rate} * kCeilingSeconds, std::uint64_t{rate} * kPreRollMs / 1000,
                               config->sample_rate, rate, config->channels};
  auto stream = (*host)->build_input_stream(
      *device, *config,
      [shared, settings](const audio_io::SampleBlock& block) { append(*shared, to_float(block), settings); },
      [shared](const audio_io::StreamError& error) {
        core::log::error(kTarget, "Dictation stream error: {}", error.message);
        // The callback only raises the flag; closing and reopening are left to the capture thread.
        shared->disconnected.store(true);
      });
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return Opened{std::move(*stream), rate};
}

std::size_t buffered(const Shared& shared) {
  std::lock_guard lock(shared.buffer->mutex);
  return shared.buffer->samples.size();
}

void run(std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> stop,
         std::shared_ptr<std::atomic<bool>> ended, std::optional<std::string> preferred,
         std::shared_ptr<DictationCapture::Ready> ready) {
  // Declared before the opened stream and therefore destroyed after it: on every return the stream
  // is closed first, and only then is the flag set and the thread taken off the count that drain
  // waits on.
  struct Ended {
    std::atomic<bool>& flag;
    ~Ended() {
      flag.store(true);
      auto& all = threads();
      std::lock_guard lock(all.mutex);
      --all.running;
      all.ended.notify_all();
    }
  } mark{*ended};
  auto opened = open_stream(shared, preferred);
  if (!opened) {
    ready->channel.send(std::unexpected(opened.error()));
    return;
  }
  const auto since = audio_clock().steady_now();
  for (;;) {
    if (stop->load()) return;
    // Samples in the buffer, not a successful opening, make the capture ready, since a stream can
    // open and still deliver nothing. A stop during this wait ends the thread without any message.
    if (buffered(*shared) > 0) {
      core::log::debug(
          kTarget, "Dictation: first samples after {}ms",
          std::chrono::duration_cast<std::chrono::milliseconds>(audio_clock().steady_now() - since).count());
      ready->channel.send(opened->rate);
      break;
    }
    if (audio_clock().steady_now() - since > kFirstSampleLimit) {
      ready->channel.send(std::unexpected(std::string(kNoAudio)));
      return;
    }
    core::sleep_for(audio_clock(), kFirstSampleLook);
  }
  shared->last_audio_ms.store(shared->elapsed_ms());
  while (!stop->load()) {
    core::sleep_for(audio_clock(), kWatchEvery);
    const bool lost = shared->disconnected.exchange(false);
    if (!lost && shared->elapsed_ms() - shared->last_audio_ms.load() <= kSilentLimitMs) continue;
    core::log::warn(kTarget, "Dictation: microphone stopped delivering; reopening");
    // The old stream is closed before another is opened, so two never feed the buffer at once.
    opened->stream.reset();
    // Tries again every 250 ms without a limit on attempts, until an opening succeeds or a stop is
    // asked for.
    while (!stop->load()) {
      auto again = open_stream(shared, preferred);
      if (again) {
        opened->stream = std::move(again->stream);
        shared->reopens.fetch_add(1);
        // Gives the new stream the full 1500 ms to deliver before it counts as silent.
        shared->last_audio_ms.store(shared->elapsed_ms());
        break;
      }
      core::log::debug(kTarget, "Dictation: reopen failed: {}", again.error());
      core::sleep_for(audio_clock(), kReopenEvery);
    }
  }
  // Already empty if the stop came while reopening; resetting it again does nothing.
  opened->stream.reset();
  core::log::debug(kTarget, "Dictation capture stream closed");
}

}  // namespace

// Returns without waiting for the microphone. Armed, the capture keeps everything from the first
// sample; unarmed, it holds only the pre-roll until arm is called.
DictationCapture DictationCapture::launch(std::optional<std::string> preferred, bool armed) {
  DictationCapture capture;
  capture.shared_ = std::make_shared<Shared>();
  capture.shared_->origin = audio_clock().steady_now();
  capture.shared_->armed.store(armed);
  capture.stop_ = std::make_shared<std::atomic<bool>>(false);
  capture.ended_ = std::make_shared<std::atomic<bool>>(false);
  capture.ready_ = std::make_shared<Ready>();
  capture.preferred_ = preferred;
  {
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    // Counted before the thread exists, so a drain called right after launch cannot find a count
    // of 0 and return early. The thread itself takes the count down as it ends.
    ++all.running;
  }
  capture.thread_ = std::make_unique<std::thread>(run, capture.shared_, capture.stop_, capture.ended_,
                                                  std::move(preferred), capture.ready_);
  // Provisional: wait_ready replaces it with the moment the audio really began.
  capture.started_ = audio_clock().steady_now();
  return capture;
}

// A std::thread destroyed while still joinable ends the program, hence the detach. After finish
// the thread has been joined and that step is skipped.
DictationCapture::~DictationCapture() {
  if (stop_) stop_->store(true);
  // The thread notices within 20 ms (250 ms while reopening) and closes the stream; nobody waits for it.
  if (thread_ && thread_->joinable()) thread_->detach();
}

// Waits for all capture threads, detached ones too, and returns false if some still run at the
// limit. It does not ask them to stop.
bool DictationCapture::drain(std::chrono::milliseconds limit) {
  auto& all = threads();
  std::unique_lock lock(all.mutex);
  return all.ended.wait_for(lock, limit, [&] { return all.running == 0; });
}

std::expected<DictationCapture, std::string> DictationCapture::wait_ready(DictationCapture capture) {
  if (!capture.ready_) return capture;
  // The thread sends a single message, so the channel is taken out here and a second call returns
  // the capture unchanged. On the error paths below the capture is destroyed, which tells the
  // thread to stop.
  auto ready = std::exchange(capture.ready_, nullptr);
  auto message = ready->channel.recv_for(kReadyLimit);
  if (!message) return std::unexpected(std::string("Timed out opening the microphone"));
  if (!*message) return std::unexpected("Failed to open microphone: " + message->error());
  const std::uint32_t rate = **message;
  const std::size_t n = buffered(*capture.shared_);
  // Moves the start back by the audio already buffered: 4800 samples at 48000 Hz put it 0.1 s
  // before now, so that finish counts the open time from the first of them.
  capture.started_ = audio_clock().steady_now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(static_cast<double>(n) / rate));
  core::log::info(kTarget, "\U0001F399\uFE0F Dictation capture started ({}Hz, microphone live, {}ms buffered)", rate,
                  std::uint64_t{n} * 1000 / rate);
  return capture;
}

void DictationCapture::arm() {
  // The pre-roll stays at the front of the recording and its length is kept as the lead. Clearing
  // reopens means that an interruption before this point does not mark the recording as
  // reconnected.
  lead_ = buffered(*shared_);
  shared_->reopens.store(0);
  shared_->armed.store(true);
}

// Gives nothing until the first opening has fixed the rate. The result shares the buffer that the
// callback keeps filling.
std::optional<incremental::LiveAudio> DictationCapture::live_audio() const {
  auto rate = shared_->capture_rate();
  if (!rate) return std::nullopt;
  return incremental::LiveAudio(shared_->buffer, *rate);
}

// A finished thread stays joinable until it is joined, so its end is read from the flag that it
// sets itself.
bool DictationCapture::running() const { return thread_ && !ended_->load(); }

std::expected<CapturedAudio, std::string> DictationCapture::finish(DictationCapture capture) {
  // The stream keeps recording during this wait, so the last sounds still on their way reach the
  // buffer. Stopping first would cut them off.
  core::sleep_for(audio_clock(), kTail);
  capture.stop_->store(true);
  // Joining before the buffer is read guarantees that the stream is closed and the recording
  // complete.
  if (capture.thread_ && capture.thread_->joinable()) capture.thread_->join();
  const float open = std::chrono::duration<float>(audio_clock().steady_now() - capture.started_).count();
  CapturedAudio audio;
  {
    std::lock_guard lock(capture.shared_->buffer->mutex);
    // Takes the samples out without a copy and leaves the shared buffer empty for whoever still
    // holds it.
    audio.samples = std::exchange(capture.shared_->buffer->samples, {});
  }
  const auto rate = capture.shared_->capture_rate();
  if (!rate) return std::unexpected(std::string("capture never reported a sample rate"));
  audio.rate = *rate;
  audio.lead = capture.lead_;
  audio.reconnected = capture.shared_->reopens.load() != 0;
  // A recording without samples is a success with an empty result, returned before the divisions
  // by the sample count below.
  if (audio.samples.empty()) return audio;
  const std::size_t n = audio.samples.size();
  const float captured = static_cast<float>(n) / static_cast<float>(audio.rate);
  float peak = 0;
  double sum = 0;
  for (float x : audio.samples) {
    if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    sum += static_cast<double>(x) * x;
  }
  core::log::info(kTarget, "Dictation microphone signal: peak={:.5f}, rms={:.5f}", peak,
                  std::sqrt(sum / static_cast<double>(n)));
  if (open - captured > 0.35F)
    core::log::warn(kTarget,
                    "\u26A0\uFE0F Dictation captured {:.2f}s but the microphone was open {:.2f}s \u2014 {:.2f}s of "
                    "audio never arrived",
                    captured, open, open - captured);
  core::log::info(kTarget,
                  "\U0001F399\uFE0F Dictation captured {:.2f}s ({:.2f}s of microphone time, {} samples at {}Hz, "
                  "interrupted: {})",
                  captured, open, n, audio.rate, audio.reconnected);
  return audio;
}

// --- the conversion to 16 kHz ---

std::expected<std::vector<float>, std::string> resample_complete(std::span<const float> samples, std::uint32_t rate) {
  // Samples already at 16 kHz are copied untouched. A rate of 0 is refused next, even for an empty
  // recording, because the length computed below divides by it.
  if (rate == kEngineRate) return std::vector<float>(samples.begin(), samples.end());
  if (rate == 0) return std::unexpected(std::string("The microphone reported an invalid sample rate"));
  if (samples.empty()) return std::vector<float>{};
  // The finest of the converter's settings, whatever the ratio: 512 taps' precision, cubic interpolation of
  // the filter, the pass band to 0.95 of the lower Nyquist frequency. The converter runs the input out
  // through silence itself, so the tail comes out whole without a padded copy of the recording.
  static const audio::capture::ConverterSettings kFinest{512, true, "", "Dictation audio to 16 kHz"};
  std::vector<float> out;
  if (auto done = audio::capture::resample_into(samples, rate, kEngineRate, kFinest, out); !done)
    return std::unexpected(done.error());
  // The length follows from the duration, rounded down: 44,101 samples at 44100 Hz give 16,000.
  // Extra output from the converter is cut off, and too little is an error, so a shortened
  // recording is never returned as whole.
  const auto expected = static_cast<std::size_t>(static_cast<std::uint64_t>(samples.size()) * kEngineRate / rate);
  if (out.size() < expected)
    return std::unexpected(std::string("Microphone audio could not be fully resampled. Please try again."));
  out.resize(expected);
  return out;
}

}  // namespace dictation::capture
