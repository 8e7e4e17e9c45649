/*
 * Simulates audio devices whose sound comes from audio files, with devices that can be unplugged,
 * rerouted or made the default while streams run. The host and its streams share one Shared state
 * under one mutex: the host's setters change it and then notify listeners, and streams look at it
 * before each block. A VirtualStream reads, converts and delivers one file on its own thread. A
 * FollowingStream wraps one such stream and swaps it when a notification shows that the default
 * output has another name. Both own a thread that their destructor joins, so neither may be
 * destroyed from its own callbacks.
 */
#include "platform/audio_io/virtual_host.h"

#include <sndfile.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "platform/audio_io/change_listeners.h"

namespace platform::audio_io {
namespace fs = std::filesystem;

namespace {

// Matches a format's name exactly or wholly in lower case; mixed case finds nothing.
std::optional<SampleFormat> format_from_name(std::string_view text) {
  for (auto f : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
                 SampleFormat::U16, SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64}) {
    std::string name = to_string(f);
    if (text == name || text == core::text::ascii_lower(name)) return f;
  }
  return std::nullopt;
}

SampleFormat format_of_wav(int sf_format) {
  switch (sf_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
      return SampleFormat::I8;
    case SF_FORMAT_PCM_U8:
      return SampleFormat::U8;
    case SF_FORMAT_PCM_16:
      return SampleFormat::I16;
    // There is no 24-bit sample format here, so such files count as I32; libsndfile scales their
    // samples to the full range of an int when it reads them as such.
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      return SampleFormat::I32;
    case SF_FORMAT_DOUBLE:
      return SampleFormat::F64;
    // Float files land here, and so does every encoding not listed above, which libsndfile can
    // decode to float.
    default:
      return SampleFormat::F32;
  }
}

struct WavInfo {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

std::expected<WavInfo, std::string> probe(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
  // With no handle to ask, sf_strerror(nullptr) gives the reason of the failed open.
  if (!handle) return std::unexpected("Cannot open " + file.string() + ": " + sf_strerror(nullptr));
  sf_close(handle);
  return WavInfo{static_cast<std::uint32_t>(info.samplerate), static_cast<std::uint16_t>(info.channels),
                 format_of_wav(info.format)};
}

class VirtualStream;

}  // namespace

// Held by shared_ptr from the host and from each VirtualStream, so a stream can still check and
// report its device after the host is gone.
struct VirtualHost::Shared {
  std::mutex mutex;
  std::vector<VirtualDeviceSpec> specs;
  std::string default_input;
  std::string default_output;
  // Names of absent devices. Their specs stay in place, so plug() brings a device back with its
  // settings by erasing the name.
  std::set<std::string> unplugged;
  std::string listing_failure;
  std::shared_ptr<ChangeListeners> listeners = std::make_shared<ChangeListeners>();

  // Call it without the mutex held: listeners run on this thread and may ask the host for its
  // devices, which locks the same mutex.
  void notify() { listeners->notify(); }
  bool present(const std::string& name) {
    std::lock_guard lock(mutex);
    return !unplugged.contains(name);
  }
};

namespace {

DeviceInfo info_of(const VirtualDeviceSpec& spec) {
  DeviceInfo info;
  info.id = spec.name;
  info.name = spec.name;
  info.supports_input = spec.input;
  info.supports_output = spec.output;
  info.properties = spec.properties;
  // A port is reported for devices with an output; an input-only device drops the one in its spec.
  if (spec.output) info.active_port = spec.active_port;
  return info;
}

// Plays one WAV file on its own thread, block by block, at the device's pace.
class VirtualStream final : public InputStream {
 public:
  // Takes ownership of the open file, which the destructor closes. A block_frames of 0 means the
  // block size of the device.
  VirtualStream(std::shared_ptr<VirtualHost::Shared> shared, VirtualDeviceSpec spec, SNDFILE* file, WavInfo wav,
                StreamConfig config, DataCallback on_data, ErrorCallback on_error, std::uint32_t block_frames)
      : shared_(std::move(shared)),
        spec_(std::move(spec)),
        file_(file),
        wav_(wav),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        block_frames_(block_frames ? block_frames : spec_.block_frames) {
    // Started in the body, when every member it reads is initialised. It parks in run() until
    // play() is called.
    thread_ = std::thread([this] { run(); });
  }

  ~VirtualStream() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so that run() cannot miss it between testing its condition and
      // falling asleep.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Closed after the join, because the thread reads from the file until it ends.
    sf_close(file_);
  }

  std::expected<void, std::string> play() override {
    {
      std::lock_guard lock(mutex_);
      // A lost stream stays lost, even when the device is plugged in again; a new stream has to be
      // built.
      if (lost_) return std::unexpected(std::string(kDeviceNotAvailableText));
      playing_ = true;
      // Starts the clock anew, since otherwise the time spent paused would count as delay and be
      // made up by a burst of blocks without waits.
      restart_pace_ = true;
    }
    wake_.notify_all();
    return {};
  }

  // Does not wait for the thread: a block already being read or converted can still reach the
  // callback after this returns.
  std::expected<void, std::string> pause() override {
    std::lock_guard lock(mutex_);
    playing_ = false;
    return {};
  }

 private:
  // Each pass waits until it may play, checks for loss, reads one block, delivers it and sleeps
  // until the block's time is over. Reading and callbacks happen without mutex_, so a callback may
  // call play() or pause() on this stream.
  void run() {
    const std::size_t channels_in = wav_.channels;
    std::vector<float> floats(block_frames_ * channels_in);
    std::vector<short> shorts(block_frames_ * channels_in);
    std::vector<int> ints(block_frames_ * channels_in);
    std::vector<std::byte> out;
    // Counts over the whole life of the stream and drives the timed unplug; paced_frames starts
    // again at 0 with each play().
    std::uint64_t delivered_frames = 0;
    std::uint64_t paced_frames = 0;
    auto pace_start = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Nothing clears finished_, so after the end of a file that does not loop the thread
        // sleeps here until the destructor wakes it.
        wake_.wait(lock, [&] { return stopping_ || (playing_ && !finished_); });
        if (stopping_) return;
        if (restart_pace_) {
          pace_start = std::chrono::steady_clock::now();
          paced_frames = 0;
          restart_pace_ = false;
        }
      }
      // Tested between blocks while playing. A paused stream therefore learns of an unplugged
      // device after the next play(), through the error callback.
      if (!shared_->present(spec_.name) || unplug_due(delivered_frames)) {
        lose_device();
        continue;
      }
      sf_count_t got = read_block(floats, shorts, ints);
      if (got <= 0) {
        // At the end of a looping file, rewinds and goes round again; the counters run on, so
        // neither the pace nor the timed unplug starts over.
        if (spec_.loop && sf_seek(file_, 0, SEEK_SET) == 0) continue;
        std::lock_guard lock(mutex_);
        finished_ = true;
        continue;
      }
      convert(static_cast<std::size_t>(got), floats, shorts, ints, out);
      // The length counts samples over all channels: 480 stereo frames make 960. The data lies in
      // a buffer that the next block overwrites, so it is valid during the callback alone.
      SampleBlock block{out.data(), out.size() / bytes_per_sample(config_.sample_format), config_.sample_format};
      on_data_(block);
      delivered_frames += static_cast<std::uint64_t>(got);
      paced_frames += static_cast<std::uint64_t>(got);
      if (spec_.realtime) {
        // Due times are reckoned from the start of the pace, not from the previous block, so small
        // delays do not add up. At 48000 Hz and speed 1, 480 frames are due after 10 ms and 960
        // after 20 ms; at speed 2 it is 5 and 10 ms.
        const auto due = pace_start + std::chrono::nanoseconds(static_cast<std::uint64_t>(
                                          static_cast<double>(paced_frames) * 1e9 / (wav_.rate * spec_.speed)));
        std::unique_lock lock(mutex_);
        // Ends early for the destructor but not for pause(), which takes effect at the top of the
        // loop.
        wake_.wait_until(lock, due, [&] { return stopping_; });
      }
    }
  }

  bool unplug_due(std::uint64_t delivered_frames) const {
    // Compares in frames times 1000 to avoid a rounding division, and in 64 bits so the product
    // does not overflow. With 500 ms at 48000 Hz the limit is reached at 24000 frames, which is
    // after 50 blocks of 480. It measures delivered sound, not elapsed time.
    return spec_.unplug_after_ms && delivered_frames * 1000 >= std::uint64_t{*spec_.unplug_after_ms} * wav_.rate;
  }

  // The loss order callers rely on: the stream pauses, the error arrives, the device leaves the list.
  void lose_device() {
    {
      std::lock_guard lock(mutex_);
      playing_ = false;
      lost_ = true;
    }
    // Called with no lock held, so the handler may call pause() or play(); play() already fails by
    // then.
    on_error_(StreamError{StreamError::Kind::DeviceNotAvailable, std::string(kDeviceNotAvailableText)});
    bool changed = false;
    {
      std::lock_guard lock(shared_->mutex);
      // False when unplug() had already taken the device away and told the listeners, so one loss
      // is announced once.
      changed = shared_->unplugged.insert(spec_.name).second;
    }
    if (changed) shared_->notify();
  }

  // Fills one of the three buffers, chosen by the stream's format and not by the file's, and
  // libsndfile converts between them. The result counts frames, each holding one sample per file
  // channel; 0 means the end of the file. raw() must choose the same buffer for each format.
  sf_count_t read_block(std::vector<float>& floats, std::vector<short>& shorts, std::vector<int>& ints) {
    switch (config_.sample_format) {
      case SampleFormat::I16:
      case SampleFormat::U16:
      case SampleFormat::I8:
      case SampleFormat::U8:
        return sf_readf_short(file_, shorts.data(), block_frames_);
      case SampleFormat::I32:
      case SampleFormat::U32:
        return sf_readf_int(file_, ints.data(), block_frames_);
      default:
        return sf_readf_float(file_, floats.data(), block_frames_);
    }
  }

  // Into the stream's format and channel count; a mono stream of a multi-channel file averages channels.
  void convert(std::size_t frames, const std::vector<float>& floats, const std::vector<short>& shorts,
               const std::vector<int>& ints, std::vector<std::byte>& out) const {
    const std::size_t cin = wav_.channels;
    const std::size_t cout = config_.channels;
    // Sized by the frames really read, so the last block of a file can be shorter than the others.
    out.resize(frames * cout * bytes_per_sample(config_.sample_format));
    auto sample = [&](std::size_t frame, std::size_t ch) -> double {
      std::size_t c = cout == cin ? ch : 0;
      // build_input_stream() lets a differing channel count through just when it is 1, so this
      // yields the mean of the frame: left 1000 and right 3000 give 2000.
      if (cout != cin) {  // down-mix
        double sum = 0;
        for (std::size_t k = 0; k < cin; ++k) sum += raw(frame * cin + k, floats, shorts, ints);
        return sum / static_cast<double>(cin);
      }
      return raw(frame * cin + c, floats, shorts, ints);
    };
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t ch = 0; ch < cout; ++ch) {
        double v = sample(f, ch);
        std::size_t i = f * cout + ch;
        // Values arrive in the scale of the buffer they were read from, 16-bit for the small
        // integer formats and 32-bit for I32 and U32. Casts to integers drop the fraction toward
        // zero.
        switch (config_.sample_format) {
          case SampleFormat::I16:
            reinterpret_cast<std::int16_t*>(out.data())[i] = static_cast<std::int16_t>(v);
            break;
          case SampleFormat::U16:
            // Moves the signed range up to start at 0: -32768 becomes 0 and silence becomes 32768.
            reinterpret_cast<std::uint16_t*>(out.data())[i] = static_cast<std::uint16_t>(v + 32768.0);
            break;
          case SampleFormat::I8:
            reinterpret_cast<std::int8_t*>(out.data())[i] = static_cast<std::int8_t>(v / 256.0);
            break;
          case SampleFormat::U8:
            // Scales 16 bits down to 8 and then shifts: 16384 / 256 + 128 = 192, and silence is
            // 128.
            reinterpret_cast<std::uint8_t*>(out.data())[i] = static_cast<std::uint8_t>(v / 256.0 + 128.0);
            break;
          case SampleFormat::I32:
            reinterpret_cast<std::int32_t*>(out.data())[i] = static_cast<std::int32_t>(v);
            break;
          case SampleFormat::U32:
            // A double holds every 32-bit integer exactly, so the shift by 2^31 loses nothing.
            reinterpret_cast<std::uint32_t*>(out.data())[i] = static_cast<std::uint32_t>(v + 2147483648.0);
            break;
          case SampleFormat::F64:
            reinterpret_cast<double*>(out.data())[i] = v;
            break;
          case SampleFormat::I64:
            reinterpret_cast<std::int64_t*>(out.data())[i] = static_cast<std::int64_t>(v);
            break;
          case SampleFormat::U64:
            reinterpret_cast<std::uint64_t*>(out.data())[i] = static_cast<std::uint64_t>(v);
            break;
          case SampleFormat::F32:
            reinterpret_cast<float*>(out.data())[i] = static_cast<float>(v);
            break;
        }
      }
    }
  }

  // Returns one interleaved sample in its buffer's own scale; the index is frame * file channels +
  // channel.
  double raw(std::size_t i, const std::vector<float>& floats, const std::vector<short>& shorts,
             const std::vector<int>& ints) const {
    switch (config_.sample_format) {
      case SampleFormat::I16:
      case SampleFormat::U16:
      case SampleFormat::I8:
      case SampleFormat::U8:
        return shorts[i];
      case SampleFormat::I32:
      case SampleFormat::U32:
        return ints[i];
      default:
        return floats[i];
    }
  }

  std::shared_ptr<VirtualHost::Shared> shared_;
  VirtualDeviceSpec spec_;
  SNDFILE* file_;
  WavInfo wav_;
  StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  // Never 0 for a device from a manifest, which refuses that size; a read of no frames would look
  // like the end of the file.
  std::size_t block_frames_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool playing_ = false;
  bool finished_ = false;
  bool lost_ = false;
  bool restart_pace_ = true;
  std::thread thread_;
};

}  // namespace

namespace {

// Plays what the default output plays: a file stream on the default output device, replaced on the stream's
// own thread by one on the new default whenever another device becomes the default.
class FollowingStream final : public InputStream {
 public:
  // Opens nothing yet: open() must succeed before the stream is of use, and it can report why it
  // did not.
  FollowingStream(std::shared_ptr<VirtualHost> host, StreamConfig config, DataCallback on_data, ErrorCallback on_error,
                  std::uint32_t block_frames)
      : host_(std::move(host)),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        block_frames_(block_frames) {}

  ~FollowingStream() override {
    // Dropped first, because the change callback uses this object's mutex and condition variable.
    subscription_ = {};
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // There is no thread to join when open() failed before starting it.
    if (thread_.joinable()) thread_.join();
    inner_.reset();
  }

  std::expected<void, std::string> open() {
    auto device = host_->default_output_device();
    if (!device) return std::unexpected(device.error());
    if (!*device) return std::unexpected("No default output device found");
    // The callbacks are copied, not moved, since each later replacement stream needs them again.
    auto inner = host_->build_input_stream(**device, config_, on_data_, on_error_, block_frames_);
    if (!inner) return std::unexpected(inner.error());
    inner_ = std::move(*inner);
    device_ = (*device)->name;
    // Does no more than set a flag and wake the thread. The change may be announced by the inner
    // stream's own thread in lose_device(), and replacing the stream there would make that thread
    // join itself.
    subscription_ = host_->on_change([this] {
      {
        std::lock_guard lock(mutex_);
        changed_ = true;
      }
      wake_.notify_all();
    });
    // Started last. A change that arrives before the thread runs is kept in changed_, which the
    // thread tests before it sleeps.
    thread_ = std::thread([this] { run(); });
    return {};
  }

  std::expected<void, std::string> play() override {
    std::lock_guard lock(mutex_);
    // Remembered even while there is no inner stream, so that the next one starts playing as soon
    // as it is in place.
    playing_ = true;
    return inner_ ? inner_->play() : std::expected<void, std::string>{};
  }

  std::expected<void, std::string> pause() override {
    std::lock_guard lock(mutex_);
    playing_ = false;
    return inner_ ? inner_->pause() : std::expected<void, std::string>{};
  }

 private:
  void run() {
    // Holds mutex_ except while asking the host and while ending or building streams, so play()
    // and pause() are not blocked by that work.
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || changed_; });
      if (stopping_) return;
      // Cleared before the host is asked, so a change that comes in during the query causes
      // another round instead of being lost.
      changed_ = false;
      lock.unlock();
      auto device = host_->default_output_device();
      lock.lock();
      // Changes that leave the default output with the same name end here, such as a new route.
      // With no default to move to, the current stream stays.
      if (!device || !*device || (*device)->name == device_) continue;
      // The old stream ends before the new one begins: their callbacks never overlap.
      if (inner_) inner_->pause();
      std::unique_ptr<InputStream> old = std::move(inner_);
      lock.unlock();
      // Joins the old stream's thread, so mutex_ must be free: a data callback on that thread may
      // be waiting for it inside pause() or play().
      old.reset();
      auto next = host_->build_input_stream(**device, config_, on_data_, on_error_, block_frames_);
      lock.lock();
      if (!next) continue;
      inner_ = std::move(*next);
      device_ = (*device)->name;
      // Reads playing_ anew under the lock, so a play() or pause() made during the swap decides
      // whether the new stream starts.
      if (playing_) inner_->play();
    }
  }

  std::shared_ptr<VirtualHost> host_;
  StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::uint32_t block_frames_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<InputStream> inner_;
  std::string device_;
  bool playing_ = false;
  bool changed_ = false;
  bool stopping_ = false;
  Subscription subscription_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<InputStream>, std::string> VirtualHost::build_default_output_stream(
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error, std::uint32_t block_frames) {
  // Needs a host owned by a shared_ptr, as make() gives; the stream keeps the host alive through
  // it.
  auto stream = std::make_unique<FollowingStream>(shared_from_this(), config, std::move(on_data), std::move(on_error),
                                                  block_frames);
  if (auto opened = stream->open(); !opened) return std::unexpected(opened.error());
  return stream;
}

std::shared_ptr<VirtualHost> VirtualHost::make(std::vector<VirtualDeviceSpec> devices, std::string default_input,
                                               std::string default_output) {
  auto shared = std::make_shared<Shared>();
  shared->specs = std::move(devices);
  shared->default_input = std::move(default_input);
  shared->default_output = std::move(default_output);
  return std::shared_ptr<VirtualHost>(new VirtualHost(std::move(shared)));
}

std::expected<std::shared_ptr<VirtualHost>, std::string> VirtualHost::from_manifest(const fs::path& path) {
  if (path.empty()) return std::unexpected("PARVOLEN_AUDIO_MANIFEST is not set");
  std::ifstream in(path);
  if (!in) return std::unexpected("Cannot read audio device manifest " + path.string());
  // Parsing is told not to throw; bad JSON comes back as a discarded value, tested on the next
  // line. Wrong types inside the devices do throw and are caught below.
  core::Json manifest = core::Json::parse(in, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected("Invalid audio device manifest");
  std::vector<VirtualDeviceSpec> specs;
  try {
    for (const auto& d : manifest.value("devices", core::Json::array())) {
      VirtualDeviceSpec device;
      device.name = d.at("name").get<std::string>();
      std::string direction = d.value("direction", "input");
      // Any other direction leaves both flags false, and devices() then does not list the device.
      device.input = direction == "input" || direction == "both";
      device.output = direction == "output" || direction == "both";
      device.file = d.at("file").get<std::string>();
      // Relative files are looked up beside the manifest: "mic.wav" in /data/devices.json means
      // /data/mic.wav.
      if (device.file.is_relative()) device.file = path.parent_path() / device.file;
      device.block_frames = d.value("block_frames", 480u);
      // A number sets the speed and keeps the pacing, so 2 plays twice as fast as real time. The
      // text "fast" turns the waits off, and any other text means real time.
      if (const auto pace = d.find("pace"); pace != d.end() && pace->is_number()) {
        device.speed = pace->get<double>();
        if (!(device.speed > 0)) return std::unexpected("pace must be above 0");
      } else {
        device.realtime = d.value("pace", "realtime") != "fast";
      }
      device.loop = d.value("loop", false);
      if (d.contains("format")) {
        device.format = format_from_name(d.at("format").get<std::string>());
        if (!device.format) return std::unexpected("Unknown sample format in audio device manifest");
      }
      if (d.contains("unplug_after_ms")) device.unplug_after_ms = d.at("unplug_after_ms").get<std::uint32_t>();
      if (d.contains("properties")) device.properties = d.at("properties").get<std::map<std::string, std::string>>();
      if (d.contains("port")) {
        const auto& port = d.at("port");
        OutputPort active;
        active.name = port.value("name", "");
        active.type = port.value("type", "");
        if (port.contains("available")) active.available = port.at("available").get<bool>();
        device.active_port = active;
      }
      if (device.block_frames == 0) return std::unexpected("block_frames must be above 0");
      specs.push_back(std::move(device));
    }
  } catch (const core::Json::exception& e) {
    return std::unexpected(std::string("Invalid audio device manifest: ") + e.what());
  }
  return make(std::move(specs), manifest.value("default_input", ""), manifest.value("default_output", ""));
}

std::expected<std::vector<DeviceInfo>, std::string> VirtualHost::devices() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->listing_failure.empty()) return std::unexpected(shared_->listing_failure);
  std::vector<DeviceInfo> out;
  // Two passes put every device with an input first and the output-only ones after them. A device
  // with both is taken in the first pass alone, so it is not listed twice.
  for (bool inputs : {true, false})
    for (const auto& spec : shared_->specs)
      if ((inputs ? spec.input : !spec.input && spec.output) && !shared_->unplugged.contains(spec.name))
        out.push_back(info_of(spec));
  return out;
}

namespace {
// With no wanted name the first device of the right direction wins. A wanted name that is absent
// gives nothing, with no fallback to another device.
std::optional<DeviceInfo> pick(const std::vector<DeviceInfo>& list, const std::string& wanted, bool input) {
  for (const auto& d : list)
    if ((input ? d.supports_input : d.supports_output) && (wanted.empty() || d.name == wanted)) return d;
  return std::nullopt;
}
}  // namespace

std::expected<std::optional<DeviceInfo>, std::string> VirtualHost::default_input_device() {
  auto list = devices();
  if (!list) return std::unexpected(list.error());
  std::string wanted;
  {
    // devices() has released the mutex by now; locking it around that call would deadlock, as it
    // is not recursive.
    std::lock_guard lock(shared_->mutex);
    wanted = shared_->default_input;
  }
  return pick(*list, wanted, true);
}

std::expected<std::optional<DeviceInfo>, std::string> VirtualHost::default_output_device() {
  auto list = devices();
  if (!list) return std::unexpected(list.error());
  std::string wanted;
  {
    std::lock_guard lock(shared_->mutex);
    wanted = shared_->default_output;
  }
  return pick(*list, wanted, false);
}

namespace {
// Returns a copy, so the caller can open files without the lock and later route changes do not
// reach it. An unplugged device and an unknown name give the same error.
std::expected<VirtualDeviceSpec, std::string> spec_for(VirtualHost::Shared& shared, const DeviceInfo& device) {
  std::lock_guard lock(shared.mutex);
  if (shared.unplugged.contains(device.name)) return std::unexpected(std::string(kDeviceNotAvailableText));
  for (const auto& spec : shared.specs)
    if (spec.name == device.name) return spec;
  return std::unexpected(std::string(kDeviceNotAvailableText));
}
}  // namespace

std::expected<StreamConfig, std::string> VirtualHost::default_input_config(const DeviceInfo& device) {
  auto spec = spec_for(*shared_, device);
  if (!spec) return std::unexpected(spec.error());
  auto wav = probe(spec->file);
  if (!wav) return std::unexpected(wav.error());
  // A format in the manifest overrides the file's own, while rate and channels are always those of
  // the file.
  return StreamConfig{wav->rate, wav->channels, spec->format.value_or(wav->format), spec->block_frames,
                      spec->block_frames};
}

std::expected<StreamConfig, std::string> VirtualHost::default_output_config(const DeviceInfo& device) {
  // An output device is backed by a file in the same way, so its settings are found alike.
  return default_input_config(device);
}

// Accepts output devices too, whose file then stands for what they play.
std::expected<std::unique_ptr<InputStream>, std::string> VirtualHost::build_input_stream(const DeviceInfo& device,
                                                                                         const StreamConfig& config,
                                                                                         DataCallback on_data,
                                                                                         ErrorCallback on_error,
                                                                                         std::uint32_t block_frames) {
  auto spec = spec_for(*shared_, device);
  if (!spec) return std::unexpected(spec.error());
  SF_INFO info{};
  SNDFILE* file = sf_open(spec->file.c_str(), SFM_READ, &info);
  if (!file) return std::unexpected("Cannot open " + spec->file.string() + ": " + sf_strerror(nullptr));
  WavInfo wav{static_cast<std::uint32_t>(info.samplerate), static_cast<std::uint16_t>(info.channels),
              format_of_wav(info.format)};
  // There is no resampling, so the rate must match exactly. For a stereo file at 48000 Hz, 2
  // channels or 1 at 48000 are accepted, while 44100 Hz or 3 channels are refused.
  if (config.sample_rate != wav.rate || (config.channels != wav.channels && config.channels != 1) ||
      config.channels == 0) {
    // No stream owns the file yet, so it has to be closed here.
    sf_close(file);
    return std::unexpected(std::string(kUnsupportedConfigText));
  }
  return std::make_unique<VirtualStream>(shared_, *spec, file, wav, config, std::move(on_data), std::move(on_error),
                                         block_frames);
}

Subscription VirtualHost::on_change(ChangeCallback callback) { return shared_->listeners->add(std::move(callback)); }

void VirtualHost::unplug(const std::string& name) {
  bool changed;
  {
    std::lock_guard lock(shared_->mutex);
    // insert() reports whether the name was new, so unplugging a device twice notifies once.
    // Running streams notice before their next block.
    changed = shared_->unplugged.insert(name).second;
  }
  if (changed) shared_->notify();
}

void VirtualHost::plug(const std::string& name) {
  bool changed;
  {
    std::lock_guard lock(shared_->mutex);
    changed = shared_->unplugged.erase(name) > 0;
  }
  if (changed) shared_->notify();
}

void VirtualHost::set_route(const std::string& name, std::map<std::string, std::string> properties,
                            std::optional<OutputPort> active_port) {
  {
    std::lock_guard lock(shared_->mutex);
    // Changes what devices() reports; streams already built keep their own copy of the spec.
    // Listeners are told even when no device has this name.
    for (auto& spec : shared_->specs)
      if (spec.name == name) {
        spec.properties = std::move(properties);
        spec.active_port = std::move(active_port);
      }
  }
  shared_->notify();
}

void VirtualHost::set_default_output(const std::string& name) {
  {
    std::lock_guard lock(shared_->mutex);
    // The name is not checked: one that matches no present output leaves the host without a
    // default output, and an empty one selects the first.
    shared_->default_output = name;
  }
  shared_->notify();
}

void VirtualHost::fail_listing(std::string text) {
  std::lock_guard lock(shared_->mutex);
  // An empty text makes listing work again. The default device lookups fail along with it, as they
  // go through devices(), while streams on a known device can still be built.
  shared_->listing_failure = std::move(text);
}

}  // namespace platform::audio_io
