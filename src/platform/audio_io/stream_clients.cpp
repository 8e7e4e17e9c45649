#include "platform/audio_io/stream_clients.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace platform::audio_io {

bool default_output_running(const StreamClients& clients) {
  if (clients.default_sink.empty()) return false;
  for (const auto& stream : clients.playing)
    if (!stream.corked && stream.device == clients.default_sink) return true;
  return false;
}

namespace {

// The listeners of one source; shared with the cancel functions of their subscriptions.
struct Listeners {
  std::mutex mutex;
  int next = 0;
  std::map<int, ChangeCallback> callbacks;

  Subscription add(const std::shared_ptr<Listeners>& self, ChangeCallback callback) {
    int id;
    {
      std::lock_guard lock(mutex);
      id = next++;
      callbacks.emplace(id, std::move(callback));
    }
    std::weak_ptr<Listeners> weak = self;
    return Subscription([weak, id] {
      if (auto listeners = weak.lock()) {
        std::lock_guard lock(listeners->mutex);
        listeners->callbacks.erase(id);
      }
    });
  }

  void notify() {
    std::vector<ChangeCallback> current;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, callback] : callbacks) current.push_back(callback);
    }
    for (auto& callback : current) callback();
  }
};

std::string prop(pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

StreamClient client_of(pa_proplist* list, int corked) {
  StreamClient client;
  client.application_name = prop(list, PA_PROP_APPLICATION_NAME);
  client.application_id = prop(list, PA_PROP_APPLICATION_ID);
  client.binary = prop(list, PA_PROP_APPLICATION_PROCESS_BINARY);
  const std::string pid = prop(list, PA_PROP_APPLICATION_PROCESS_ID);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (ec == std::errc() && end == pid.data() + pid.size()) client.pid = value;
  client.corked = corked != 0;
  return client;
}

bool wait_for(pa_threaded_mainloop* loop, pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

}  // namespace

struct PulseStreamClients::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::shared_ptr<Listeners> listeners = std::make_shared<Listeners>();

  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }
};

std::expected<std::shared_ptr<PulseStreamClients>, std::string> PulseStreamClients::connect() {
  std::shared_ptr<PulseStreamClients> source(new PulseStreamClients());
  source->impl_ = std::make_unique<Impl>();
  Impl& impl = *source->impl_;
  impl.loop = pa_threaded_mainloop_new();
  if (!impl.loop) return std::unexpected("Failed to create the PulseAudio main loop");
  impl.context = pa_context_new(pa_threaded_mainloop_get_api(impl.loop), "parvolen log");
  if (!impl.context) return std::unexpected("Failed to create a PulseAudio context");
  pa_context_set_state_callback(
      impl.context,
      [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      impl.loop);
  if (pa_context_connect(impl.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected("Failed to connect to PulseAudio: " + impl.error_text());
  if (pa_threaded_mainloop_start(impl.loop) < 0) return std::unexpected("Failed to start the PulseAudio main loop");

  pa_threaded_mainloop_lock(impl.loop);
  for (;;) {
    auto state = pa_context_get_state(impl.context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      pa_threaded_mainloop_unlock(impl.loop);
      return std::unexpected("Failed to connect to PulseAudio: " + impl.error_text());
    }
    pa_threaded_mainloop_wait(impl.loop);
  }
  pa_context_set_subscribe_callback(
      impl.context,
      [](pa_context*, pa_subscription_event_type_t, uint32_t, void* data) { static_cast<Listeners*>(data)->notify(); },
      impl.listeners.get());
  auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                  PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
  if (auto* op = pa_context_subscribe(impl.context, mask, nullptr, nullptr)) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(impl.loop);
  return source;
}

PulseStreamClients::~PulseStreamClients() {
  if (!impl_) return;
  if (impl_->loop) pa_threaded_mainloop_stop(impl_->loop);
  if (impl_->context) {
    pa_context_disconnect(impl_->context);
    pa_context_unref(impl_->context);
  }
  if (impl_->loop) pa_threaded_mainloop_free(impl_->loop);
}

std::expected<StreamClients, std::string> PulseStreamClients::list() {
  Impl& impl = *impl_;
  // Waiting for a reply on the loop's own thread would never return.
  if (pa_threaded_mainloop_in_thread(impl.loop))
    return std::unexpected("The stream list cannot be read on the sound server's thread");

  struct Collect {
    pa_threaded_mainloop* loop;
    StreamClients clients;
    std::map<std::uint32_t, std::string> sinks;
    std::map<std::uint32_t, std::pair<std::string, bool>> sources;  // name, is a monitor
    std::vector<std::pair<std::uint32_t, StreamClient>> playing;
    std::vector<std::pair<std::uint32_t, StreamClient>> capturing;
  } c{impl.loop, {}, {}, {}, {}, {}};

  pa_threaded_mainloop_lock(impl.loop);
  if (pa_context_get_state(impl.context) != PA_CONTEXT_READY) {
    std::string text = "The PulseAudio server connection was lost: " + impl.error_text();
    pa_threaded_mainloop_unlock(impl.loop);
    return std::unexpected(text);
  }
  bool ok = wait_for(impl.loop, pa_context_get_server_info(
                                    impl.context,
                                    [](pa_context*, const pa_server_info* info, void* data) {
                                      auto* c = static_cast<Collect*>(data);
                                      if (info && info->default_sink_name)
                                        c->clients.default_sink = info->default_sink_name;
                                      pa_threaded_mainloop_signal(c->loop, 0);
                                    },
                                    &c));
  ok = ok && wait_for(impl.loop, pa_context_get_sink_info_list(
                                     impl.context,
                                     [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                                       auto* c = static_cast<Collect*>(data);
                                       if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                                       c->sinks[info->index] = info->name;
                                     },
                                     &c));
  ok =
      ok && wait_for(impl.loop, pa_context_get_source_info_list(
                                    impl.context,
                                    [](pa_context*, const pa_source_info* info, int eol, void* data) {
                                      auto* c = static_cast<Collect*>(data);
                                      if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                                      c->sources[info->index] = {info->name, info->monitor_of_sink != PA_INVALID_INDEX};
                                    },
                                    &c));
  ok = ok && wait_for(impl.loop, pa_context_get_sink_input_info_list(
                                     impl.context,
                                     [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                                       auto* c = static_cast<Collect*>(data);
                                       if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                                       c->playing.emplace_back(info->sink, client_of(info->proplist, info->corked));
                                     },
                                     &c));
  ok = ok && wait_for(impl.loop, pa_context_get_source_output_info_list(
                                     impl.context,
                                     [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                                       auto* c = static_cast<Collect*>(data);
                                       if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                                       c->capturing.emplace_back(info->source, client_of(info->proplist, info->corked));
                                     },
                                     &c));
  std::string failure = ok ? std::string() : "Failed to list PulseAudio streams: " + impl.error_text();
  pa_threaded_mainloop_unlock(impl.loop);
  if (!ok) return std::unexpected(failure);

  for (auto& [sink, client] : c.playing) {
    if (auto it = c.sinks.find(sink); it != c.sinks.end()) client.device = it->second;
    c.clients.playing.push_back(std::move(client));
  }
  for (auto& [source, client] : c.capturing) {
    if (auto it = c.sources.find(source); it != c.sources.end()) {
      client.device = it->second.first;
      client.from_monitor = it->second.second;
    }
    c.clients.capturing.push_back(std::move(client));
  }
  return std::move(c.clients);
}

Subscription PulseStreamClients::on_change(ChangeCallback callback) {
  return impl_->listeners->add(impl_->listeners, std::move(callback));
}

struct ScriptedStreamClients::Shared {
  std::mutex mutex;
  StreamClients clients;
  std::string failure;
  std::shared_ptr<Listeners> listeners = std::make_shared<Listeners>();
};

std::shared_ptr<ScriptedStreamClients::Shared> ScriptedStreamClients::make_shared() {
  return std::make_shared<Shared>();
}

std::expected<StreamClients, std::string> ScriptedStreamClients::list() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->failure.empty()) return std::unexpected(shared_->failure);
  return shared_->clients;
}

Subscription ScriptedStreamClients::on_change(ChangeCallback callback) {
  return shared_->listeners->add(shared_->listeners, std::move(callback));
}

void ScriptedStreamClients::set(StreamClients clients) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->clients = std::move(clients);
  }
  shared_->listeners->notify();
}

void ScriptedStreamClients::fail(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->failure = std::move(text);
}

namespace {
std::mutex source_mutex;
std::shared_ptr<StreamClientSource> source;
}  // namespace

void set_default_stream_clients(std::shared_ptr<StreamClientSource> replacement) {
  std::lock_guard lock(source_mutex);
  source = std::move(replacement);
}

std::expected<std::shared_ptr<StreamClientSource>, std::string> default_stream_clients() {
  std::lock_guard lock(source_mutex);
  if (source) return source;
  const char* choice = std::getenv("PARVOLEN_AUDIO");
  if (choice && std::string_view(choice) == "virtual") {
    source = std::make_shared<ScriptedStreamClients>();
    return source;
  }
  auto made = PulseStreamClients::connect();
  if (!made) return std::unexpected(made.error());
  source = *made;
  return source;
}

}  // namespace platform::audio_io
