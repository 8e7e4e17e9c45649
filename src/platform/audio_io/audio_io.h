#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The device input layer: device lists, default devices and configurations, input streams whose
// callbacks run on the layer's own thread, device loss, the system-audio tap and property changes.
namespace platform::audio_io {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

const char* to_string(SampleFormat format);
std::size_t bytes_per_sample(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  SampleFormat sample_format = SampleFormat::F32;
  // Supported buffer sizes in frames; 0 and 0 when the layer cannot tell.
  std::uint32_t min_buffer_frames = 0;
  std::uint32_t max_buffer_frames = 0;
};

// The connector an output device plays through now (a jack, a built-in speaker, a headset link).
struct OutputPort {
  std::string name;
  // "headphones", "headset", "earpiece", "handset", "speaker", "hdmi", "bluetooth", ...; empty when the
  // server does not say.
  std::string type;
  std::optional<bool> available;  // something is plugged in; none when the server cannot tell
  bool operator==(const OutputPort&) const = default;
};

// What the layer knows of one device. `name` is the human name, the key every caller uses.
struct DeviceInfo {
  std::string id;  // the back end's own name of the device
  std::string name;
  bool supports_input = false;
  bool supports_output = false;
  bool is_monitor = false;                        // an input that carries an output's sound
  std::map<std::string, std::string> properties;  // e.g. "device.bus", "device.form_factor"
  std::optional<OutputPort> active_port;          // outputs only, when the device has ports
};

// The text of the layer's device-loss error; callers look for "device is no longer available" in it.
inline constexpr std::string_view kDeviceNotAvailableText =
    "The requested device is no longer available. For example, it has been unplugged.";

// Every host's answer to a stream configuration its device cannot deliver.
inline constexpr std::string_view kUnsupportedConfigText =
    "The requested stream configuration is not supported by this device.";

// A stream whose sound server went away waits for it: it tells ServerInterrupted once, delivers nothing
// meanwhile and goes on by itself on the same device when the server is back; when the server stays away
// past the wait it tells ServerGone and has ended.
inline constexpr std::string_view kServerInterruptedText =
    "The sound server went away; the stream goes on when it is back.";
inline constexpr std::string_view kServerGoneText = "The sound server did not come back.";

struct StreamError {
  enum class Kind { DeviceNotAvailable, BackendSpecific, ServerInterrupted, ServerGone };
  Kind kind = Kind::BackendSpecific;
  std::string message;
};

// One delivered block: interleaved samples in the stream's format.
struct SampleBlock {
  const void* data = nullptr;
  std::size_t samples = 0;  // frames × channels
  SampleFormat format = SampleFormat::F32;

  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

using DataCallback = std::function<void(const SampleBlock&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A built input stream. Callbacks never run after the stream object is destroyed: the destructor waits
// until a callback in progress has returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
  virtual std::expected<void, std::string> pause() = 0;
};

using ChangeCallback = std::function<void()>;

// Keeps a change listener registered while it lives.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = nullptr; }
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

 private:
  std::function<void()> cancel_;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::string_view name() const = 0;

  // Every device in the layer's order: inputs first, then outputs.
  virtual std::expected<std::vector<DeviceInfo>, std::string> devices() = 0;
  std::expected<std::vector<DeviceInfo>, std::string> input_devices();
  std::expected<std::vector<DeviceInfo>, std::string> output_devices();

  virtual std::expected<std::optional<DeviceInfo>, std::string> default_input_device() = 0;
  virtual std::expected<std::optional<DeviceInfo>, std::string> default_output_device() = 0;
  virtual std::expected<StreamConfig, std::string> default_input_config(const DeviceInfo& device) = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config(const DeviceInfo& device) = 0;

  // An input stream on `device`; on an output device it captures what the device plays. Not playing yet.
  // `block_frames` 0 leaves the block size to the layer (about 20 ms).
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const DeviceInfo& device, const StreamConfig& config, DataCallback on_data, ErrorCallback on_error,
      std::uint32_t block_frames = 0) = 0;

  // The device whose sound stands for the system audio (the default output) and its mono configuration.
  std::expected<std::pair<DeviceInfo, StreamConfig>, std::string> system_audio_source();

  // An input stream on everything the computer plays: what the default output plays now, and what the next
  // default output plays once another device becomes the default (a headset plugged in mid-call), delivered
  // in `config` throughout. Not playing yet.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_default_output_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error, std::uint32_t block_frames = 0) = 0;

  virtual std::expected<bool, std::string> output_muted() = 0;

  // Called on the layer's thread whenever a device appears, goes away or changes (its active port or what is
  // plugged into it included), and when another device becomes the default.
  virtual Subscription on_change(ChangeCallback callback) = 0;
};

// The process's host: the virtual file devices when PARVOLEN_AUDIO=virtual (manifest in
// PARVOLEN_AUDIO_MANIFEST), otherwise PulseAudio. Created once and shared.
std::expected<std::shared_ptr<Host>, std::string> default_host();
// Replaces the process's host (tests install a virtual one; null chooses again on the next call).
void set_default_host(std::shared_ptr<Host> host);

}  // namespace platform::audio_io
