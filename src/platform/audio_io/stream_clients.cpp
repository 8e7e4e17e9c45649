/*
 * Reads which applications play and capture sound, and keeps the one source of that answer the
 * process uses. The PulseAudio source sends its queries under the loop's lock, gathers the replies
 * that arrive on the loop's thread, and then turns device indexes into names on the caller's
 * thread. The scripted source answers from state that tests set, guarded by its own mutex.
 * default_stream_clients() picks one of the two on first use and hands the same one out until it
 * is replaced.
 */
#include "platform/audio_io/stream_clients.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/audio_io/change_listeners.h"
#include "platform/audio_io/pulse_loop.h"

namespace platform::audio_io {

bool default_output_running(const StreamClients& clients) {
  // Without this check a stream whose sink could not be named, so with an empty device, would
  // equal an empty default sink and count as running.
  if (clients.default_sink.empty()) return false;
  for (const auto& stream : clients.playing)
    if (!stream.corked && stream.device == clients.default_sink) return true;
  return false;
}

namespace {

// Gives an empty string for a null list as well as for a property the client did not set, since
// std::string must not be built from null.
std::string prop(pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

// Leaves device and from_monitor at their defaults; list() fills them in once the device names are
// known.
StreamClient client_of(pa_proplist* list, int corked) {
  StreamClient client;
  client.application_name = prop(list, PA_PROP_APPLICATION_NAME);
  client.application_id = prop(list, PA_PROP_APPLICATION_ID);
  client.binary = prop(list, PA_PROP_APPLICATION_PROCESS_BINARY);
  const std::string pid = prop(list, PA_PROP_APPLICATION_PROCESS_ID);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // The whole text must be a number: "1234" gives 1234, while "12x" and an empty string leave pid
  // at 0.
  if (ec == std::errc() && end == pid.data() + pid.size()) client.pid = value;
  client.corked = corked != 0;
  return client;
}

}  // namespace

// Holds the shared connection open for as long as the source lives. The loop keeps just a weak
// pointer to the listeners, so this is the reference that keeps them alive.
struct PulseStreamClients::Impl {
  std::shared_ptr<PulseLoop> pulse;
  std::shared_ptr<ChangeListeners> listeners = std::make_shared<ChangeListeners>();
};

std::expected<std::shared_ptr<PulseStreamClients>, std::string> PulseStreamClients::connect() {
  auto pulse = PulseLoop::shared();
  if (!pulse) return std::unexpected(pulse.error());
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<PulseStreamClients> source(new PulseStreamClients());
  source->impl_ = std::make_unique<Impl>();
  source->impl_->pulse = std::move(*pulse);
  // The server facility is included because a change of the default sink arrives as a server
  // event, not as an event of a stream.
  source->impl_->pulse->subscribe(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                      PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER,
                                  source->impl_->listeners);
  return source;
}

PulseStreamClients::~PulseStreamClients() = default;

std::expected<StreamClients, std::string> PulseStreamClients::list() {
  PulseLoop& pulse = *impl_->pulse;
  // Waiting for a reply on the loop's own thread would never return.
  if (pulse.in_loop_thread()) return std::unexpected("The stream list cannot be read on the sound server's thread");

  // Filled by callbacks on the loop's thread through a pointer to this stack object. Streams name
  // their device by index, so they wait here beside that index until the lists are complete.
  struct Collect {
    pa_threaded_mainloop* loop;
    StreamClients clients;
    std::map<std::uint32_t, std::string> sinks;
    std::map<std::uint32_t, std::pair<std::string, bool>> sources;  // name, is a monitor
    std::vector<std::pair<std::uint32_t, StreamClient>> playing;
    std::vector<std::pair<std::uint32_t, StreamClient>> capturing;
  } c{pulse.loop(), {}, {}, {}, {}, {}};

  // Optional, so that the lock can be dropped before the end of the function.
  std::optional<PulseLoop::Lock> lock(std::in_place, pulse);
  pa_context* context = pulse.context();
  if (pa_context_get_state(context) != PA_CONTEXT_READY)
    return std::unexpected("The PulseAudio server connection was lost: " + pulse.error_text());
  bool ok = pulse.wait_for(pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* c = static_cast<Collect*>(data);
        if (info && info->default_sink_name) c->clients.default_sink = info->default_sink_name;
        // Wakes the thread that waits in wait_for().
        pa_threaded_mainloop_signal(c->loop, 0);
      },
      &c));
  // The && chain stops at the first failure, so no later query is sent after one has failed.
  ok = ok && pulse.wait_for(pa_context_get_sink_info_list(
                 context,
                 [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                   auto* c = static_cast<Collect*>(data);
                   // A list callback runs once for each item and once more with eol set and no
                   // item; that last call ends the wait.
                   if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                   c->sinks[info->index] = info->name;
                 },
                 &c));
  ok = ok && pulse.wait_for(pa_context_get_source_info_list(
                 context,
                 [](pa_context*, const pa_source_info* info, int eol, void* data) {
                   auto* c = static_cast<Collect*>(data);
                   if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                   c->sources[info->index] = {info->name, info->monitor_of_sink != PA_INVALID_INDEX};
                 },
                 &c));
  ok = ok && pulse.wait_for(pa_context_get_sink_input_info_list(
                 context,
                 [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                   auto* c = static_cast<Collect*>(data);
                   if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                   c->playing.emplace_back(info->sink, client_of(info->proplist, info->corked));
                 },
                 &c));
  ok = ok && pulse.wait_for(pa_context_get_source_output_info_list(
                 context,
                 [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                   auto* c = static_cast<Collect*>(data);
                   if (eol || !info) return pa_threaded_mainloop_signal(c->loop, 0);
                   c->capturing.emplace_back(info->source, client_of(info->proplist, info->corked));
                 },
                 &c));
  // Built before the lock goes, since failure_text() needs it held.
  std::string failure = ok ? std::string() : pulse.failure_text("Failed to list PulseAudio streams");
  lock.reset();
  if (!ok) return std::unexpected(failure);

  for (auto& [sink, client] : c.playing) {
    // A stream on index 3 with sinks[3] = "speakers" gets the device "speakers"; an index not in
    // the list leaves the name empty and keeps the stream.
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
  // A member of a local is not moved implicitly on return, so without std::move both lists would
  // be copied.
  return std::move(c.clients);
}

Subscription PulseStreamClients::on_change(ChangeCallback callback) {
  return impl_->listeners->add(std::move(callback));
}

// Incomplete in the header, which is why make_shared() is defined here, where its size is known.
struct ScriptedStreamClients::Shared {
  std::mutex mutex;
  StreamClients clients;
  std::string failure;
  std::shared_ptr<ChangeListeners> listeners = std::make_shared<ChangeListeners>();
};

std::shared_ptr<ScriptedStreamClients::Shared> ScriptedStreamClients::make_shared() {
  return std::make_shared<Shared>();
}

std::expected<StreamClients, std::string> ScriptedStreamClients::list() {
  std::lock_guard lock(shared_->mutex);
  // A set failure hides the stored clients but does not drop them; clearing it brings them back.
  if (!shared_->failure.empty()) return std::unexpected(shared_->failure);
  return shared_->clients;
}

Subscription ScriptedStreamClients::on_change(ChangeCallback callback) {
  return shared_->listeners->add(std::move(callback));
}

void ScriptedStreamClients::set(StreamClients clients) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->clients = std::move(clients);
  }
  // Notified after the mutex is released: a listener runs on this thread and may call list(),
  // which locks the same mutex.
  shared_->listeners->notify();
}

// Does not notify; the failure shows at the next list().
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
  // Callers that already hold the earlier source keep it alive and go on using it.
  source = std::move(replacement);
}

std::expected<std::shared_ptr<StreamClientSource>, std::string> default_stream_clients() {
  // Held through the connection attempt as well, so that two first callers cannot create two
  // sources.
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
