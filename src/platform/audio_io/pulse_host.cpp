/*
 * Answers device questions and opens capture streams over a shared PulseAudio connection. Each
 * device question goes through snapshot(), which asks the server afresh and matches by id, so
 * nothing is cached between calls. The build functions pick a source and hand it to a PulseStream,
 * whose connect() must succeed before play() starts it. After that the loop's thread drives the
 * stream: on_read() delivers blocks, on_state() sorts failures into a lost device or a lost
 * server, and server_back() opens the stream again. The mainloop lock guards the stream's state,
 * and PulseAudio holds it during callbacks.
 */
#include "platform/audio_io/pulse_host.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <utility>

#include "platform/audio_io/change_listeners.h"
#include "platform/audio_io/pulse_loop.h"

namespace platform::audio_io {

namespace {

// How long a call waits for a connection that is on its way back before it answers that the server is away.
constexpr std::chrono::milliseconds kAnswerWait{1500};

// Picks the format to ask for on a device with this native format. Every path yields a value,
// which config_of() relies on when it dereferences the result. A-law and mu-law widen to I16 and
// the 24-bit forms to I32; anything not listed, such as PA_SAMPLE_S16BE, becomes F32.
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

// Gives nullopt for formats with no case here. PulseStream's constructor dereferences the result
// unchecked, so both build functions test it first.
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
  // The server's name, not its index: stream connections and the default names in pa_server_info
  // use the same string, so ids can be compared with them directly.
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
  // PA_PORT_AVAILABLE_UNKNOWN matches neither test, so available keeps its default: the server
  // cannot say whether anything is plugged in.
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
  // A positive eol marks the end of the list and a negative one an error. Both arrive without an
  // entry, and both have to signal, or the waiter would sleep on.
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

// The loop keeps listeners_ weakly, so the host's own reference is what keeps its callbacks alive,
// and dropping the host ends the subscription.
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

// Runs three requests one after another, blocking the caller until each is answered, while the
// callbacks fill collect on the loop's thread. It must not be called on that thread, which would
// have to deliver the very answers it waits for.
std::expected<PulseHost::Snapshot, std::string> PulseHost::snapshot() {
  struct Collect {
    pa_threaded_mainloop* loop;
    Snapshot snap;
  } collect{pulse_->loop(), {}};
  // Before the lock is taken, because the loop's thread needs the lock to reconnect. The result is
  // not used: the state is read again under the lock.
  pulse_->await_ready(kAnswerWait);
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
  // The && stops at the first failure. A request cut off by a lost connection makes wait_for()
  // return false, so no further one is sent on a context that may have been replaced.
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
  if (!ok) return std::unexpected(pulse_->failure_text("Failed to list PulseAudio devices"));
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
  // A default that names no listed source is an empty optional, not an error, so callers can tell
  // it from a failed query.
  return std::optional<DeviceInfo>{};
}

std::expected<std::optional<DeviceInfo>, std::string> PulseHost::default_output_device() {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  for (auto& e : snap->sinks)
    if (e.info.id == snap->default_sink) return std::optional(e.info);
  return std::optional<DeviceInfo>{};
}

// Looks the device up again by id, so a DeviceInfo kept from earlier gets the current rate and
// channels, or the not-available error once the device is gone.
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

// Atomic because set_sound_server_wait() may run on another thread than server_lost(), which reads
// it on the loop's thread. A wait already under way keeps the deadline it started with.
std::atomic<std::int64_t> server_wait_ms{15000};

// One capture stream on the process's connection. It survives the sound server: when the server goes away
// it waits, and when the server is back it opens again on the same source, on the new context. A stream that
// follows the default output is never pinned to its source: it moves to the monitor of each new default.
class PulseStream final : public InputStream, private PulseLoop::Client {
 public:
  // config.sample_format must have passed pulse_format(). With block_frames 0 at 48000 Hz the
  // block is 48000 / 50 = 960 frames. Nothing is opened until connect().
  PulseStream(std::shared_ptr<PulseLoop> pulse, DataCallback on_data, ErrorCallback on_error,
              const StreamConfig& config, std::uint32_t block_frames, bool follow_default)
      : pulse_(std::move(pulse)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        format_(config.sample_format),
        spec_{*pulse_format(config.sample_format), config.sample_rate, static_cast<std::uint8_t>(config.channels)},
        // ~20 ms when not asked: the server's default is far larger
        block_frames_(block_frames ? block_frames : config.sample_rate / 50),
        follow_(follow_default) {}

  ~PulseStream() override {
    // Taken on another thread, this waits for a running callback to finish. From then on the loop
    // must find no pointer to this object: not in the client list, the listeners, the timer or the
    // stream's callbacks.
    PulseLoop::Lock lock(*pulse_);
    closing_ = true;
    pulse_->remove_client(this);
    // Under the lock, so no change callback of the loop's thread is under way.
    follow_subscription_ = {};
    follow_listeners_.reset();
    cancel_give_up();
    drop_stream();
  }

  // Blocks until the stream is ready or has failed. Failures in here are returned and not reported
  // through on_error_, because on_state() does nothing but signal while ready_ is false. The
  // stream starts corked, since playing_ is still false, and delivers nothing before play().
  std::expected<void, std::string> connect(const std::string& source) {
    PulseLoop::Lock lock(*pulse_);
    if (!pa_sample_spec_valid(&spec_)) return std::unexpected(std::string(kUnsupportedConfigText));
    if (pa_context_get_state(pulse_->context()) != PA_CONTEXT_READY)
      return std::unexpected("The PulseAudio server connection was lost: " + pulse_->error_text());
    source_ = source;
    expected_source_ = source;
    if (auto opened = open(source); !opened) return opened;
    // The wait releases the lock until a signal comes. Other waiters share that signal, so the
    // state is read again after each wake-up.
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected("Failed to connect the stream: " + pulse_->error_text());
      pa_threaded_mainloop_wait(pulse_->loop());
    }
    ready_ = true;
    pulse_->add_client(this);
    if (follow_) {
      follow_listeners_ = std::make_shared<ChangeListeners>();
      // Runs on the loop's thread: the server's events are dispatched there with the lock held.
      follow_subscription_ = follow_listeners_->add([this] { check_default(); });
      pulse_->subscribe(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK, follow_listeners_);
    }
    return {};
  }

  std::expected<void, std::string> play() override { return cork(false); }
  std::expected<void, std::string> pause() override { return cork(true); }

 private:
  // A new stream on the current context, connecting to `source` (lock held).
  std::expected<void, std::string> open(const std::string& source) {
    stream_ = pa_stream_new(pulse_->context(), "parvolen log capture", &spec_, nullptr);
    if (!stream_) return std::unexpected("Failed to create the stream: " + pulse_->error_text());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // In bytes: 960 frames of stereo F32 are 960 * 8 = 7680. With PA_STREAM_ADJUST_LATENCY the
    // server tunes the source's own latency toward this size too.
    attr.fragsize = static_cast<std::uint32_t>(block_frames_ * pa_frame_size(&spec_));
    unsigned flags = PA_STREAM_ADJUST_LATENCY;
    // A chosen device's stream fails when the device goes away, which is the device-loss signal.
    if (!follow_) flags |= PA_STREAM_DONT_MOVE;
    if (!playing_) flags |= PA_STREAM_START_CORKED;
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) < 0)
      return std::unexpected("Failed to connect the stream: " + pulse_->error_text());
    return {};
  }

  // Also used before reopening, so it leaves the object ready for open(). The callbacks are
  // cleared before the disconnect, whose PA_STREAM_TERMINATED could otherwise be taken for a loss.
  // A cancelled operation no longer calls back, so a pending check ends here.
  void drop_stream() {
    if (check_op_) {
      pa_operation_cancel(check_op_);
      pa_operation_unref(check_op_);
      check_op_ = nullptr;
    }
    recheck_ = false;
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // A lost stream answers with an error. Otherwise the wish is recorded first, so on_read() stops
  // delivering on a pause even before the server has acted. wait_for() blocks, so play() and
  // pause() belong on a thread other than the loop's.
  std::expected<void, std::string> cork(bool corked) {
    PulseLoop::Lock lock(*pulse_);
    if (lost_) return std::unexpected(std::string(kDeviceNotAvailableText));
    playing_ = !corked;
    // While the server is away the stream opens again in the state asked for last.
    if (waiting_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return {};
    auto* op = pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        pulse_->loop());
    if (!pulse_->wait_for(op)) return std::unexpected("Failed to change the stream state");
    return {};
  }

  // Drives connect() through the signal at first; once ready_ is set it watches for loss. A stream
  // reopened by server_back() has ready_ still set, so its success arrives here too, and
  // check_default() then corrects where it listens.
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    pa_threaded_mainloop_signal(self->pulse_->loop(), 0);
    if (stream != self->stream_ || !self->ready_ || self->closing_ || self->lost_) return;
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      self->check_default();
      return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // The context fails first when the server goes; a failure on a working connection is the device's.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(stream))))
      self->server_lost();
    else
      self->lose_device();
  }

  // Final: lost_ is never cleared, so server_back(), cork() and check_default() all turn away from
  // here on.
  void lose_device() {
    lost_ = true;  // nothing is delivered from here on
    playing_ = false;
    on_error_(StreamError{StreamError::Kind::DeviceNotAvailable, std::string(kDeviceNotAvailableText)});
  }

  // Starts the wait for the server. Unless the stream is destroyed meanwhile, one of two things
  // ends it: server_back() clears waiting_ and frees the timer, or the timer fires first and
  // reports ServerGone. With the preset 15000 ms and 500 ms between attempts, PulseLoop has time
  // for roughly 30 tries.
  void server_lost() {
    if (waiting_) return;
    waiting_ = true;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pulse_->loop());
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), static_cast<pa_usec_t>(server_wait_ms.load()) * PA_USEC_PER_MSEC);
    give_up_ = api->time_new(
        api, &at,
        [](pa_mainloop_api* events, pa_time_event* event, const timeval*, void* data) {
          auto* self = static_cast<PulseStream*>(data);
          // The event is freed here, and give_up_ must be cleared with it, or cancel_give_up()
          // would free it a second time.
          events->time_free(event);
          self->give_up_ = nullptr;
          if (!self->waiting_ || self->closing_ || self->lost_) return;
          self->waiting_ = false;
          self->lost_ = true;
          self->playing_ = false;
          self->on_error_(StreamError{StreamError::Kind::ServerGone, std::string(kServerGoneText)});
        },
        this);
    on_error_(StreamError{StreamError::Kind::ServerInterrupted, std::string(kServerInterruptedText)});
  }

  void cancel_give_up() {
    if (!give_up_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pulse_->loop());
    api->time_free(give_up_);
    give_up_ = nullptr;
  }

  // On the loop's thread, the new context ready.
  void server_back() override {
    // A stream that was not waiting has nothing to reopen, and one that gave up stays ended even
    // though the server returned.
    if (!waiting_ || lost_ || closing_) return;
    waiting_ = false;
    cancel_give_up();
    drop_stream();
    // The default output of the server that came back, whichever it is now.
    if (!open(follow_ ? "@DEFAULT_MONITOR@" : source_)) lose_device();
  }

  // Either the server moved the stream by itself, or a move asked for by on_sink() took effect; in
  // the second case the extra check finds the names equal and stops.
  static void on_moved(pa_stream*, void* data) { static_cast<PulseStream*>(data)->check_default(); }

  // Asks the server for the default output's monitor and moves there when the stream is elsewhere: one chain
  // of questions at a time, asked again at its end when another change came meanwhile.
  void check_default() {
    if (!follow_ || closing_ || lost_ || waiting_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
      return;
    // check_op_ doubles as the busy mark. If the default goes from A to B and on to C while the
    // first answer is pending, the second change just sets recheck_, and end_check() starts one
    // more chain, which finds C.
    if (check_op_) {
      recheck_ = true;
      return;
    }
    check_op_ = pa_context_get_server_info(pulse_->context(), &PulseStream::on_server_info, this);
  }

  // Where a chain of questions stops, whether it succeeded or not. recheck_ is cleared before the
  // new chain starts, so a change noted during that one is kept.
  void end_check() {
    if (check_op_) pa_operation_unref(check_op_);
    check_op_ = nullptr;
    if (std::exchange(recheck_, false)) check_default();
  }

  static void on_server_info(pa_context* context, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    pa_operation_unref(std::exchange(self->check_op_, nullptr));
    if (!info || !info->default_sink_name || !*info->default_sink_name) return self->end_check();
    // Emptied first, so that a sink which vanished before the answer leaves no stale name for
    // on_sink() to act on.
    self->wanted_.clear();
    self->check_op_ = pa_context_get_sink_info_by_name(context, info->default_sink_name, &PulseStream::on_sink, self);
    if (!self->check_op_) self->end_check();
  }

  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    // Called once with the sink and once more with eol set, or only with eol when the lookup
    // failed; the decision waits for that last call.
    if (eol == 0 && info) {
      if (info->monitor_source_name) self->wanted_ = info->monitor_source_name;
      return;
    }
    pa_operation_unref(std::exchange(self->check_op_, nullptr));
    if (self->wanted_.empty() || !self->stream_) return self->end_check();
    // Set before the move is asked for: from here until the stream arrives, misplaced() holds and
    // on_read() delivers silence instead of the previous output's sound.
    self->expected_source_ = self->wanted_;
    const char* now = pa_stream_get_device_name(self->stream_);
    if (now && self->wanted_ == now) return self->end_check();
    self->check_op_ = pa_context_move_source_output_by_name(context, pa_stream_get_index(self->stream_),
                                                            self->wanted_.c_str(), &PulseStream::on_move, self);
    if (!self->check_op_) self->end_check();
  }

  static void on_move(pa_context*, int success, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (!success) self->recheck_ = true;  // the default changed again meanwhile, or the sink went
    self->end_check();
  }

  // Off the default output's monitor (the server moved the stream elsewhere when a sink went): what it hears
  // there is not the computer's sound.
  bool misplaced(pa_stream* stream) const {
    // After server_back() expected_source_ still names the monitor from before the outage, so a
    // stream reopened on a different one counts as misplaced until check_default() has caught up.
    if (!follow_) return false;
    const char* now = pa_stream_get_device_name(stream);
    return !now || expected_source_ != now;
  }

  static void on_read(pa_stream* stream, size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // Length 0 means an empty buffer, which must not be dropped. A null pointer with a length is
      // a hole and does need the drop below.
      if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
      if (self->playing_ && !self->lost_ && !self->closing_) {
        // A hole (no data) is lost audio: silence keeps the timeline in place.
        if (!bytes || self->misplaced(stream)) {
          self->silence_.assign(length, std::byte{0});
          bytes = self->silence_.data();
        }
        // The length counts samples across channels: 7680 bytes of F32 are 1920, or 960 stereo
        // frames. The bytes are valid only during the callback, as the drop or the next silent
        // block may reuse them.
        SampleBlock block{bytes, length / bytes_per_sample(self->format_), self->format_};
        self->on_data_(block);
      }
      // Also while paused or lost, so that old audio does not pile up and come out on the next
      // play().
      pa_stream_drop(stream);
    }
  }

  std::shared_ptr<PulseLoop> pulse_;  // outlives the stream it carries
  pa_stream* stream_ = nullptr;
  DataCallback on_data_;
  ErrorCallback on_error_;
  SampleFormat format_;
  pa_sample_spec spec_;
  std::uint32_t block_frames_;
  bool follow_;
  // Touched only with the mainloop lock held or on its thread.
  std::string source_;
  std::string expected_source_;  // following: the monitor of the default output, as last asked
  std::string wanted_;
  // One owned reference while a check is under way, null otherwise.
  pa_operation* check_op_ = nullptr;
  bool recheck_ = false;
  pa_time_event* give_up_ = nullptr;
  // Set once by connect() and kept through later reopenings.
  bool ready_ = false;
  bool playing_ = false;
  bool lost_ = false;
  bool waiting_ = false;  // for the server
  bool closing_ = false;
  // PulseLoop refers to these weakly, so this reference keeps them alive.
  std::shared_ptr<ChangeListeners> follow_listeners_;
  Subscription follow_subscription_;
  std::vector<std::byte> silence_;
};

}  // namespace

void set_sound_server_wait(std::chrono::milliseconds wait) { server_wait_ms = wait.count(); }

// An input is opened by its id without a lookup, so a vanished one fails in connect(). An output
// is looked up for its monitor source, and either a missing sink or one without a monitor is
// answered as not available.
std::expected<std::unique_ptr<InputStream>, std::string> PulseHost::build_input_stream(const DeviceInfo& device,
                                                                                       const StreamConfig& config,
                                                                                       DataCallback on_data,
                                                                                       ErrorCallback on_error,
                                                                                       std::uint32_t block_frames) {
  if (!pulse_format(config.sample_format)) return std::unexpected(std::string(kUnsupportedConfigText));
  pulse_->await_ready(kAnswerWait);
  std::string source = device.id;
  if (!device.supports_input) {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    source.clear();
    for (auto& e : snap->sinks)
      if (e.info.id == device.id) source = e.monitor_source;
    if (source.empty()) return std::unexpected(std::string(kDeviceNotAvailableText));
  }
  auto stream =
      std::make_unique<PulseStream>(pulse_, std::move(on_data), std::move(on_error), config, block_frames, false);
  if (auto connected = stream->connect(source); !connected) return std::unexpected(connected.error());
  return stream;
}

// The monitor found here is just the starting point: the last constructor argument, true, makes
// the stream follow the default from then on. snapshot() also does the waiting for a connection
// that is on its way back.
std::expected<std::unique_ptr<InputStream>, std::string> PulseHost::build_default_output_stream(
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error, std::uint32_t block_frames) {
  if (!pulse_format(config.sample_format)) return std::unexpected(std::string(kUnsupportedConfigText));
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  std::string source;
  for (auto& e : snap->sinks)
    if (e.info.id == snap->default_sink) source = e.monitor_source;
  if (source.empty()) return std::unexpected("No default output device found");
  auto stream =
      std::make_unique<PulseStream>(pulse_, std::move(on_data), std::move(on_error), config, block_frames, true);
  if (auto connected = stream->connect(source); !connected) return std::unexpected(connected.error());
  return stream;
}

// Unlike in default_output_device(), a default that matches no sink is an error here, as there is
// no mute state to report.
std::expected<bool, std::string> PulseHost::output_muted() {
  auto snap = snapshot();
  if (!snap) return std::unexpected(snap.error());
  for (auto& e : snap->sinks)
    if (e.info.id == snap->default_sink) return e.muted;
  return std::unexpected("No default output device found");
}

// The callback runs on the loop's thread with the mainloop lock held. The blocking queries above
// cannot be answered while it runs, so a callback that needs them has to pass the work to another
// thread.
Subscription PulseHost::on_change(ChangeCallback callback) { return listeners_->add(std::move(callback)); }

}  // namespace platform::audio_io
