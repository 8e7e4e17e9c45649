#include "platform/audio_io/pulse_host.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <map>

#include "platform/audio_io/change_listeners.h"
#include "platform/audio_io/pulse_loop.h"

namespace platform::audio_io {

namespace {

std::optional<SampleFormat> format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24_32LE:
      return SampleFormat::I32;
    default:
      return SampleFormat::F32;
  }
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    default:
      return std::nullopt;
  }
}

struct Entry {
  DeviceInfo info;
  pa_sample_spec sample_format_info{};
  bool muted = false;
  std::string monitor_source;  // sinks: the source that carries their sound
};

void copy_properties(pa_proplist* list, DeviceInfo& info) {
  for (const char* key : {"device.bus", "device.form_factor", "device.api", "device.class", "device.bus_path"})
    if (const char* value = pa_proplist_gets(list, key)) info.properties[key] = value;
}

// What a source (pa_source_info) and a sink (pa_sink_info) report alike.
template <class PulseInfo>
Entry common_entry(const PulseInfo& info) {
  Entry e;
  e.info.id = info.name;
  e.info.name = info.description ? info.description : info.name;
  copy_properties(info.proplist, e.info);
  e.sample_format_info = info.sample_spec;
  e.muted = info.mute;
  return e;
}

Entry entry_of(const pa_source_info& info) {
  Entry e = common_entry(info);
  e.info.supports_input = true;
  e.info.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return e;
}

std::string port_type(pa_device_port_type_t type) {
  switch (type) {
    case PA_DEVICE_PORT_TYPE_AUX:
      return "aux";
    case PA_DEVICE_PORT_TYPE_SPEAKER:
      return "speaker";
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
      return "headphones";
    case PA_DEVICE_PORT_TYPE_LINE:
      return "line";
    case PA_DEVICE_PORT_TYPE_MIC:
      return "mic";
    case PA_DEVICE_PORT_TYPE_HEADSET:
      return "headset";
    case PA_DEVICE_PORT_TYPE_HANDSET:
      return "handset";
    case PA_DEVICE_PORT_TYPE_EARPIECE:
      return "earpiece";
    case PA_DEVICE_PORT_TYPE_SPDIF:
      return "spdif";
    case PA_DEVICE_PORT_TYPE_HDMI:
      return "hdmi";
    case PA_DEVICE_PORT_TYPE_TV:
      return "tv";
    case PA_DEVICE_PORT_TYPE_RADIO:
      return "radio";
    case PA_DEVICE_PORT_TYPE_VIDEO:
      return "video";
    case PA_DEVICE_PORT_TYPE_USB:
      return "usb";
    case PA_DEVICE_PORT_TYPE_BLUETOOTH:
      return "bluetooth";
    case PA_DEVICE_PORT_TYPE_PORTABLE:
      return "portable";
    case PA_DEVICE_PORT_TYPE_HANDSFREE:
      return "handsfree";
    case PA_DEVICE_PORT_TYPE_CAR:
      return "car";
    case PA_DEVICE_PORT_TYPE_HIFI:
      return "hifi";
    case PA_DEVICE_PORT_TYPE_PHONE:
      return "phone";
    case PA_DEVICE_PORT_TYPE_NETWORK:
      return "network";
    case PA_DEVICE_PORT_TYPE_ANALOG:
      return "analog";
    default:
      return "";
  }
}

std::optional<OutputPort> port_of(const pa_sink_port_info* port) {
  if (!port) return std::nullopt;
  OutputPort out;
  out.name = port->name ? port->name : "";
  out.type = port_type(static_cast<pa_device_port_type_t>(port->type));
  if (port->available == PA_PORT_AVAILABLE_YES) out.available = true;
  if (port->available == PA_PORT_AVAILABLE_NO) out.available = false;
  return out;
}

Entry entry_of(const pa_sink_info& info) {
  Entry e = common_entry(info);
  e.info.supports_output = true;
  e.info.active_port = port_of(info.active_port);
  e.monitor_source = info.monitor_source_name ? info.monitor_source_name : "";
  return e;
}

// One answer of a device list: an entry per device, then the end (eol), which wakes the waiting caller.
template <class PulseInfo>
void add_entry(pa_threaded_mainloop* loop, std::vector<Entry>& list, const PulseInfo* info, int eol) {
  if (eol || !info) {
    pa_threaded_mainloop_signal(loop, 0);
    return;
  }
  list.push_back(entry_of(*info));
}

}  // namespace

struct PulseHost::Snapshot {
  std::vector<Entry> sources;
  std::vector<Entry> sinks;
  std::string default_source;
  std::string default_sink;
};

std::expected<std::shared_ptr<PulseHost>, std::string> PulseHost::connect() {
  auto pulse = PulseLoop::shared();
  if (!pulse) return std::unexpected(pulse.error());
  std::shared_ptr<PulseHost> host(new PulseHost());
  host->pulse_ = std::move(*pulse);
  host->listeners_ = std::make_shared<ChangeListeners>();
  // Cards too: plugging headphones into a jack changes the availability of the card's ports.
  host->pulse_->subscribe(
      PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD,
      host->listeners_);
  return host;
}

PulseHost::~PulseHost() = default;

std::expected<PulseHost::Snapshot, std::string> PulseHost::snapshot() {
  struct Collect {
    pa_threaded_mainloop* loop;
    Snapshot snap;
  } collect{pulse_->loop(), {}};
  PulseLoop::Lock lock(*pulse_);
  pa_context* context = pulse_->context();
  if (pa_context_get_state(context) != PA_CONTEXT_READY)
    return std::unexpected("The PulseAudio server connection was lost: " + pulse_->error_text());
  bool ok = pulse_->wait_for(pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* c = static_cast<Collect*>(data);
        if (info) {
          c->snap.default_sink = info->default_sink_name ? info->default_sink_name : "";
          c->snap.default_source = info->default_source_name ? info->default_source_name : "";
        }
        pa_threaded_mainloop_signal(c->loop, 0);
      },
      &collect));
  ok = ok && pulse_->wait_for(pa_context_get_source_info_list(
                 context,
                 [](pa_context*, const pa_source_info* info, int eol, void* data) {
                   auto* c = static_cast<Collect*>(data);
                   add_entry(c->loop, c->snap.sources, info, eol);
                 },
                 &collect));
  ok = ok && pulse_->wait_for(pa_context_get_sink_info_list(
                 context,
                 [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                   auto* c = static_cast<Collect*>(data);
                   add_entry(c->loop, c->snap.sinks, info, eol);
                 },
                 &collect));
  if (!ok) return std::unexpected("Failed to list PulseAudio devices: " + pulse_->error_text());
  return collect.snap;
}

std::expected<std::vector<DeviceInfo>, std::string> PulseHost::devices() {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  std::vector<DeviceInfo> out;
  for (auto& e : snap->sources) out.push_back(e.info);
  for (auto& e : snap->sinks) out.push_back(e.info);
  return out;
}

std::expected<std::optional<DeviceInfo>, std::string> PulseHost::default_input_device() {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  for (auto& e : snap->sources)
    if (e.info.id == snap->default_source) return std::optional(e.info);
  return std::optional<DeviceInfo>{};
}

std::expected<std::optional<DeviceInfo>, std::string> PulseHost::default_output_device() {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  for (auto& e : snap->sinks)
    if (e.info.id == snap->default_sink) return std::optional(e.info);
  return std::optional<DeviceInfo>{};
}

std::expected<StreamConfig, std::string> PulseHost::config_of(const DeviceInfo& device, bool output) {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  for (auto& e : output ? snap->sinks : snap->sources)
    if (e.info.id == device.id) {
      StreamConfig config;
      config.sample_rate = e.sample_format_info.rate;
      config.channels = e.sample_format_info.channels;
      config.sample_format = *format_of(e.sample_format_info.format);
      return config;
    }
  return std::unexpected(std::string(kDeviceNotAvailableText));
}

std::expected<StreamConfig, std::string> PulseHost::default_input_config(const DeviceInfo& device) {
  return config_of(device, false);
}
std::expected<StreamConfig, std::string> PulseHost::default_output_config(const DeviceInfo& device) {
  return config_of(device, true);
}

namespace {

class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<PulseLoop> pulse, DataCallback on_data, ErrorCallback on_error, SampleFormat format)
      : pulse_(std::move(pulse)), on_data_(std::move(on_data)), on_error_(std::move(on_error)), format_(format) {}

  ~PulseStream() override {
    PulseLoop::Lock lock(*pulse_);
    closing_ = true;
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  std::expected<void, std::string> connect(const std::string& source, const StreamConfig& config,
                                           std::uint32_t block_frames) {
    PulseLoop::Lock lock(*pulse_);
    pa_context* context = pulse_->context();
    pa_sample_spec sample_format_info{*pulse_format(config.sample_format), config.sample_rate,
                                      static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&sample_format_info)) return std::unexpected(std::string(kUnsupportedConfigText));
    stream_ = pa_stream_new(context, "parvolen log capture", &sample_format_info, nullptr);
    if (!stream_) return std::unexpected("Failed to create the stream: " + pulse_->error_text());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    if (block_frames == 0) block_frames = config.sample_rate / 50;  // ~20 ms: the server's default is far larger
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(block_frames * pa_frame_size(&sample_format_info));
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
      return std::unexpected("Failed to connect the stream: " + pulse_->error_text());
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected("Failed to connect the stream: " + pulse_->error_text());
      pa_threaded_mainloop_wait(pulse_->loop());
    }
    ready_ = true;
    return {};
  }

  std::expected<void, std::string> play() override { return cork(false); }
  std::expected<void, std::string> pause() override { return cork(true); }

 private:
  std::expected<void, std::string> cork(bool corked) {
    PulseLoop::Lock lock(*pulse_);
    if (lost_) return std::unexpected(std::string(kDeviceNotAvailableText));
    playing_ = !corked;
    auto* op = pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        pulse_->loop());
    if (!pulse_->wait_for(op)) return std::unexpected("Failed to change the stream state");
    return {};
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    pa_threaded_mainloop_signal(self->pulse_->loop(), 0);
    auto state = pa_stream_get_state(stream);
    if (!self->ready_ || self->closing_ || self->lost_) return;
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      self->lost_ = true;  // nothing is delivered from here on
      self->playing_ = false;
      self->on_error_(StreamError{StreamError::Kind::DeviceNotAvailable, std::string(kDeviceNotAvailableText)});
    }
  }

  static void on_read(pa_stream* stream, size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
      if (self->playing_ && !self->lost_ && !self->closing_) {
        // A hole (no data) is lost audio: silence keeps the timeline in place.
        if (!bytes) {
          self->silence_.assign(length, std::byte{0});
          bytes = self->silence_.data();
        }
        SampleBlock block{bytes, length / bytes_per_sample(self->format_), self->format_};
        self->on_data_(block);
      }
      pa_stream_drop(stream);
    }
  }

  std::shared_ptr<PulseLoop> pulse_;  // outlives the stream it carries
  pa_stream* stream_ = nullptr;
  DataCallback on_data_;
  ErrorCallback on_error_;
  SampleFormat format_;
  // Touched only with the mainloop lock held or on its thread.
  bool ready_ = false;
  bool playing_ = false;
  bool lost_ = false;
  bool closing_ = false;
  std::vector<std::byte> silence_;
};

}  // namespace

std::expected<std::unique_ptr<InputStream>, std::string> PulseHost::build_input_stream(const DeviceInfo& device,
                                                                                       const StreamConfig& config,
                                                                                       DataCallback on_data,
                                                                                       ErrorCallback on_error,
                                                                                       std::uint32_t block_frames) {
  if (!pulse_format(config.sample_format)) return std::unexpected(std::string(kUnsupportedConfigText));
  std::string source = device.id;
  if (!device.supports_input) {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    source.clear();
    for (auto& e : snap->sinks)
      if (e.info.id == device.id) source = e.monitor_source;
    if (source.empty()) return std::unexpected(std::string(kDeviceNotAvailableText));
  }
  auto stream = std::make_unique<PulseStream>(pulse_, std::move(on_data), std::move(on_error), config.sample_format);
  if (auto connected = stream->connect(source, config, block_frames); !connected)
    return std::unexpected(connected.error());
  return stream;
}

std::expected<bool, std::string> PulseHost::output_muted() {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  for (auto& e : snap->sinks)
    if (e.info.id == snap->default_sink) return e.muted;
  return std::unexpected("No default output device found");
}

Subscription PulseHost::on_change(ChangeCallback callback) { return listeners_->add(std::move(callback)); }

}  // namespace platform::audio_io
