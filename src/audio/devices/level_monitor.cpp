/*
 * Runs one background thread that measures the microphone and, where it can, the system audio, and
 * hands a JSON payload to the caller's emitter about every 100 ms. Audio callbacks write each
 * block's levels through update_level into mutex-guarded shared records, and the thread copies
 * these out before emitting. start_monitoring first stops an earlier run, then waits on a promise
 * for the thread to report whether the microphone opened. IS_MONITORING is the flag that keeps the
 * loop alive, and MONITOR_THREAD holds the handle that stop_monitoring joins. A running recording
 * feeds its own measurements in through publish_system_audio_level, and these take precedence over
 * the monitor's own system stream while they are fresh.
 */
#include "audio/devices/level_monitor.h"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "core/log.h"
#include "platform/audio_io/audio_io.h"

namespace audio::devices {
namespace aio = platform::audio_io;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::simple_level_monitor";

// Set by the start before its thread exists and cleared by a stop or by the thread as it ends, so
// it also reads false after the monitor has ended by itself.
std::atomic<bool> IS_MONITORING{false};
std::mutex MONITOR_THREAD_LOCK;
// The handle stays here after the thread has ended by itself; the next stop or start takes it out
// and joins it.
std::optional<std::thread> MONITOR_THREAD;

using Reply = std::promise<std::expected<std::string, std::string>>;
using SharedLevel = std::shared_ptr<std::pair<std::mutex, AudioLevelData>>;

// Age past which the recording's last level no longer counts and the monitor turns to its own
// system stream.
constexpr auto kFreshSystemLevel = std::chrono::seconds(1);

// The last level a recording published; `updated` stays empty until the first non-empty block
// arrives.
struct SystemAudioFeed {
  std::mutex mutex;
  AudioLevelData level;
  std::optional<std::chrono::steady_clock::time_point> updated;
};

// A function-local static is built on first use, and its initialisation is thread-safe.
SystemAudioFeed& system_audio_feed() {
  static SystemAudioFeed feed;
  return feed;
}

// Wall-clock milliseconds since the epoch. A clock set before the epoch gives 0, since the
// unsigned cast would turn a negative count into a huge one.
std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Each callback holds its own shared_ptr to the level record, so the record lives at least as long
// as the callback that writes it.
std::expected<std::unique_ptr<aio::InputStream>, std::string> build_input_stream(
    aio::Host& host, const aio::DeviceInfo& device, const aio::StreamConfig& config,
    const std::shared_ptr<std::pair<std::mutex, AudioLevelData>>& level) {
  const std::uint16_t channels = config.channels;
  aio::DataCallback on_data;
  // update_level takes floats in -1 to 1, so integer formats are scaled first: for I16, -32768
  // becomes -1.0 and 16384 becomes 0.5.
  switch (config.sample_format) {
    case aio::SampleFormat::F32:
      on_data = [level, channels](const aio::SampleBlock& b) {
        update_level(b.as<float>(), channels, level->first, level->second);
      };
      break;
    case aio::SampleFormat::I16:
      on_data = [level, channels](const aio::SampleBlock& b) {
        std::vector<float> f;
        f.reserve(b.samples);
        for (auto s : b.as<std::int16_t>()) f.push_back(static_cast<float>(s) / 32768.0f);
        update_level(f, channels, level->first, level->second);
      };
      break;
    case aio::SampleFormat::U16:
      on_data = [level, channels](const aio::SampleBlock& b) {
        std::vector<float> f;
        f.reserve(b.samples);
        // Unsigned samples are centred on 32768, so 0 becomes -1.0, 32768 becomes 0.0 and 49152
        // becomes 0.5.
        for (auto s : b.as<std::uint16_t>()) f.push_back((static_cast<float>(s) - 32768.0f) / 32768.0f);
        update_level(f, channels, level->first, level->second);
      };
      break;
    // An unknown format is refused here, before the host is asked for a stream.
    default:
      return std::unexpected(
          fmt::format("unsupported microphone sample format: {}", aio::to_string(config.sample_format)));
  }
  return host.build_input_stream(device, config, std::move(on_data), [](const aio::StreamError& e) {
    core::log::error(kTarget, "Microphone level stream error: {}", e.message);
  });
}

// The default output's monitor, for the system-audio entry while no recording feeds one. Its failure
// leaves the microphone test as it is.
std::unique_ptr<aio::InputStream> open_system_audio(aio::Host& host, const SharedLevel& level) {
  auto source = host.system_audio_source();
  if (!source) return nullptr;
  // The name and type are written without the lock because no callback exists yet; update_level
  // later changes only the measured fields.
  level->second.device_name = source->first.name;
  level->second.device_type = "output";
  auto stream = host.build_default_output_stream(
      source->second,
      [level](const aio::SampleBlock& b) { update_level(b.as<float>(), 1, level->first, level->second); },
      [](const aio::StreamError& e) { core::log::warn(kTarget, "System audio level stream error: {}", e.message); });
  if (stream)
    if (auto played = (*stream)->play(); played) return std::move(*stream);
  // Reached both when the stream could not be built and when it was built but would not play; only
  // the first case has an error text of its own to log.
  core::log::warn(kTarget, "System audio level unavailable for {}: {}", source->first.name,
                  stream ? "the stream did not start" : stream.error());
  return nullptr;
}

// Body of the monitor thread. It answers `reply` at most once, as a second set_value would throw:
// either `fail` answers and the function returns, or the label is sent after the microphone plays.
std::expected<void, std::string> run_monitor(const level_monitor::Emitter& emit, std::optional<std::string> name,
                                             Reply& reply) {
  // Sends the text to the waiting start and also returns it, so that the thread logs it.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    reply.set_value(std::unexpected(text));
    return std::unexpected(text);
  };
  auto host = aio::default_host();
  if (!host) return std::unexpected(host.error());  // no answer: the start reports its time-out
  std::optional<aio::DeviceInfo> device;
  if (!name) {
    auto found = (*host)->default_input_device();
    if (!found || !*found) return fail("no default microphone was found");
    device = **found;
  } else {
    auto inputs = (*host)->input_devices();
    // Like a missing host, a failed listing sends no reply: the start gives its time-out text and
    // the actual error appears only in the log.
    if (!inputs) return std::unexpected(inputs.error());
    // When several inputs share the name, the first one listed is taken.
    for (auto& d : *inputs)
      if (d.name == *name) {
        device = d;
        break;
      }
    if (!device) return fail(fmt::format("microphone '{}' was not found", *name));
  }
  std::string label = device->name.empty() ? "Default microphone" : device->name;
  auto config = (*host)->default_input_config(*device);
  if (!config) return fail(fmt::format("could not read the microphone configuration: {}", config.error()));
  auto level = std::make_shared<std::pair<std::mutex, AudioLevelData>>();
  level->second.device_name = label;
  auto stream = build_input_stream(**host, *device, *config, level);
  if (!stream) return fail(fmt::format("could not open microphone '{}': {}", label, stream.error()));
  if (auto played = (*stream)->play(); !played)
    return fail(fmt::format("could not start microphone '{}': {}", label, played.error()));
  // Answered before the system audio is opened, so that step can neither fail the start nor use up
  // its waiting time.
  reply.set_value(label);
  auto system_level = std::make_shared<std::pair<std::mutex, AudioLevelData>>();
  auto system_stream = open_system_audio(**host, system_level);
  // The flag is read before the sleep, so one more payload can still go out after a stop has
  // cleared it. On leaving, the streams are destroyed before the host, being declared after it.
  while (IS_MONITORING.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<AudioLevelData> levels(1);
    {
      // The lock covers only the copy; building and emitting the payload must not hold up the
      // audio callback that needs the same mutex.
      std::lock_guard lock(level->first);
      levels[0] = level->second;
    }
    // The recording is asked again on each pass, so the "output" entry switches between the two
    // sources as a recording starts or ends.
    if (auto recording = recent_system_audio_level()) {
      levels.push_back(*recording);
    } else if (system_stream) {
      std::lock_guard lock(system_level->first);
      levels.push_back(system_level->second);
    }
    // An emitter that fails ends the monitor; there is no retry.
    if (auto sent = emit(level_update_json(now_ms(), levels)); !sent) {
      core::log::error(kTarget, "Failed to emit microphone levels: {}", sent.error());
      break;
    }
  }
  return {};
}
}  // namespace

core::OrderedJson to_json(const AudioLevelData& level) {
  core::OrderedJson out;
  out["device_name"] = level.device_name;
  out["device_type"] = level.device_type;
  out["rms_level"] = level.rms_level;
  out["peak_level"] = level.peak_level;
  out["is_active"] = level.is_active;
  return out;
}

core::OrderedJson level_update_json(std::uint64_t timestamp_ms, const AudioLevelData& level) {
  return level_update_json(timestamp_ms, std::vector<AudioLevelData>{level});
}

core::OrderedJson level_update_json(std::uint64_t timestamp_ms, const std::vector<AudioLevelData>& levels) {
  core::OrderedJson out;
  out["timestamp"] = timestamp_ms;
  out["levels"] = core::OrderedJson::array();
  for (const auto& level : levels) out["levels"].push_back(to_json(level));
  return out;
}

void publish_system_audio_level(const std::string& device_name, std::span<const float> mono) {
  auto& feed = system_audio_feed();
  // Measured into a local record with a mutex nobody else uses, so the feed's lock is held only
  // for the copy below.
  AudioLevelData measured;
  std::mutex unshared;
  update_level(mono, 1, unshared, measured);
  std::lock_guard lock(feed.mutex);
  feed.level.device_name = device_name;
  feed.level.device_type = "output";
  // An empty block renames the device but keeps the last levels and their time, so it does not
  // make an old level look fresh.
  if (mono.empty()) return;
  feed.level.rms_level = measured.rms_level;
  feed.level.peak_level = measured.peak_level;
  feed.level.is_active = measured.is_active;
  feed.updated = std::chrono::steady_clock::now();
}

std::optional<AudioLevelData> recent_system_audio_level() {
  auto& feed = system_audio_feed();
  std::lock_guard lock(feed.mutex);
  // The steady clock keeps the age right when the wall clock is changed; an age of exactly one
  // second still counts as fresh.
  if (!feed.updated || std::chrono::steady_clock::now() - *feed.updated > kFreshSystemLevel) return std::nullopt;
  return feed.level;
}

// Mixes each frame to mono, then takes peak and RMS over the frames. The mono block {0.6, -0.8}
// has a peak of 0.8 and an RMS of sqrt(1.0 / 2), about 0.707. A block shorter than one frame
// leaves `level` as it was.
void update_level(std::span<const float> block, std::uint16_t channels, std::mutex& lock, AudioLevelData& level) {
  const std::size_t c = channels <= 1 ? 1 : channels;
  if (block.empty() || block.size() < c) return;
  // Samples after the last whole frame are ignored: 5 samples in stereo give 2 frames.
  const std::size_t frames = block.size() / c;
  double sum = 0;
  float peak = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    float mean = 0;
    // Channels are averaged with their signs, so 0.5 and -0.5 in one frame cancel to 0.
    for (std::size_t k = 0; k < c; ++k) mean += block[f * c + k];
    mean /= static_cast<float>(c);
    sum += static_cast<double>(mean) * mean;
    peak = std::max(peak, std::fabs(mean));
  }
  float rms = std::min(1.0f, static_cast<float>(std::sqrt(sum / static_cast<double>(frames))));
  // Taken after the arithmetic, so a reader waits only for three assignments.
  std::lock_guard guard(lock);
  level.peak_level = std::min(peak, 1.0f);
  level.rms_level = rms;
  level.is_active = rms > 0.001f;
}

namespace level_monitor {

bool is_monitoring() { return IS_MONITORING.load(); }

// Can be called when nothing runs. It must not be called from the emitter, which runs on the very
// thread that is joined here.
std::expected<void, std::string> stop_monitoring() {
  // Cleared before the join, as the loop ends only when it sees the flag down or an emit fails.
  IS_MONITORING.store(false);
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(MONITOR_THREAD_LOCK);
    // The handle is taken out under the lock and joined outside it, so a second caller finds
    // nothing to join and does not block on the mutex.
    thread.swap(MONITOR_THREAD);
  }
  if (thread && thread->joinable()) thread->join();
  return {};
}

// Returns once the microphone is playing or has failed to open. Only the first of `device_names`
// is used; an empty list means the default microphone.
std::expected<void, std::string> start_monitoring(Emitter emit, const std::vector<std::string>& device_names) {
  if (auto stopped = stop_monitoring(); !stopped) return stopped;
  std::optional<std::string> name;
  if (!device_names.empty()) name = device_names.front();
  // Must be up before the thread is created, or its loop could end at the first check.
  IS_MONITORING.store(true);
  auto reply = std::make_shared<Reply>();
  auto answer = reply->get_future();
  std::thread thread([emit = std::move(emit), name, reply] {
    auto ended = run_monitor(emit, name, *reply);
    if (!ended) core::log::error(kTarget, "Microphone level monitor stopped: {}", ended.error());
    IS_MONITORING.store(false);
  });
  {
    std::lock_guard lock(MONITOR_THREAD_LOCK);
    // A handle left by a racing start is let go without waiting.
    if (MONITOR_THREAD && MONITOR_THREAD->joinable()) MONITOR_THREAD->detach();
    MONITOR_THREAD.emplace(std::move(thread));
  }
  // The thread holds the promise; a thread that ends without answering breaks it, which is the time-out case.
  reply.reset();
  // A broken promise also counts as ready: get() then throws future_error, which is caught so that
  // control falls through to the time-out answer below.
  if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
    try {
      auto value = answer.get();
      if (value) {
        core::log::info(kTarget, "Monitoring real microphone levels for {}", *value);
        return {};
      }
      // The thread has already given its reason and is ending; stopping collects its handle before
      // that reason is returned.
      if (auto stopped = stop_monitoring(); !stopped) return stopped;
      return std::unexpected(value.error());
    } catch (const std::future_error&) {
    }
  }
  if (auto stopped = stop_monitoring(); !stopped) return stopped;
  return std::unexpected("timed out opening the microphone for level monitoring");
}

}  // namespace level_monitor
}  // namespace audio::devices
