/*
 * Keeps one PulseAudio connection for the process and restores it after the server goes away.
 * shared() makes the first connection and reports its failure; later on_state() runs the cycle on
 * the loop's thread: a failed context sets a timer, the timer opens a new context, and
 * became_ready() renews the subscription, calls the clients and tells the listeners. The mainloop
 * lock covers the context, the client list and the subscribed mask, while readiness and the
 * subscribers have mutexes of their own.
 */
#include "platform/audio_io/pulse_loop.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/audio_io/change_listeners.h"

namespace platform::audio_io {

namespace {
constexpr std::string_view kTarget = "app_lib::platform::audio_io";
// A failed attempt to reach a missing server costs one refused socket connection.
constexpr pa_usec_t kRetryUsec = 500 * PA_USEC_PER_MSEC;
}  // namespace

// On the loop's own thread callbacks already run with the lock, and PulseAudio forbids taking it
// there, so held_ stays false and nothing is released.
PulseLoop::Lock::Lock(const PulseLoop& loop) : loop_(loop.loop_), held_(!pa_threaded_mainloop_in_thread(loop_)) {
  if (held_) pa_threaded_mainloop_lock(loop_);
}

PulseLoop::Lock::~Lock() {
  if (held_) pa_threaded_mainloop_unlock(loop_);
}

std::expected<std::shared_ptr<PulseLoop>, std::string> PulseLoop::shared() {
  static std::mutex mutex;
  static std::weak_ptr<PulseLoop> current;
  // Held through connect(), so callers arriving together share one connection. A failed attempt is
  // not stored, and the next caller tries again.
  std::lock_guard lock(mutex);
  if (auto live = current.lock()) return live;
  auto made = connect();
  if (made) current = *made;
  return made;
}

std::expected<std::shared_ptr<PulseLoop>, std::string> PulseLoop::connect() {
  std::shared_ptr<PulseLoop> pulse(new PulseLoop());
  pulse->loop_ = pa_threaded_mainloop_new();
  if (!pulse->loop_) return std::unexpected("Failed to create the PulseAudio main loop");
  if (pa_threaded_mainloop_start(pulse->loop_) < 0) return std::unexpected("Failed to start the PulseAudio main loop");
  // Declared after pulse, so an early return unlocks before the destructor stops the loop, which
  // must not happen under the lock.
  Lock lock(*pulse);
  if (!pulse->open_context()) {
    if (!pulse->context_) return std::unexpected("Failed to create a PulseAudio context");
    return std::unexpected("Failed to connect to PulseAudio: " + pulse->error_text());
  }
  for (;;) {
    auto state = pa_context_get_state(pulse->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected("Failed to connect to PulseAudio: " + pulse->error_text());
    pa_threaded_mainloop_wait(pulse->loop_);
  }
  pulse->established_ = true;
  return pulse;
}

bool PulseLoop::open_context() {
  if (context_) {
    // Cleared first, since the disconnect reports PA_CONTEXT_TERMINATED and on_state() would
    // schedule another attempt.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);  // streams made on it hold references of their own
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "parvolen log");
  if (!context_) return false;
  pa_context_set_state_callback(context_, &PulseLoop::on_state, this);
  return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

void PulseLoop::on_state(pa_context* context, void* self) {
  auto* pulse = static_cast<PulseLoop*>(self);
  pa_threaded_mainloop_signal(pulse->loop_, 0);
  if (context != pulse->context_) return;
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      pulse->became_ready();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      // Failed attempts during an outage find ready_ already false, so the loss is logged once.
      // Before established_ is set, connect() reports the failure itself and nothing is retried.
      bool was_ready;
      {
        std::lock_guard lock(pulse->ready_mutex_);
        was_ready = pulse->ready_;
      }
      pulse->set_ready(false);
      if (!pulse->established_ || pulse->stopping_) break;
      if (was_ready)
        core::log::warn(kTarget, "The sound server connection was lost ({}); connecting again", pulse->error_text());
      pulse->schedule_retry();
      break;
    }
    default:
      break;
  }
}

void PulseLoop::became_ready() {
  const bool again = established_;
  pa_context_set_subscribe_callback(
      context_,
      [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
        static_cast<PulseLoop*>(self)->notify(type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK);
      },
      this);
  // Subscriptions belong to a context, so a new one needs the whole mask again.
  if (subscribed_)
    if (auto* op = pa_context_subscribe(context_, static_cast<pa_subscription_mask_t>(subscribed_), nullptr, nullptr))
      pa_operation_unref(op);
  set_ready(true);
  if (!again) return;
  core::log::info(kTarget, "Connected to the sound server again");
  const std::vector<Client*> clients = clients_;
  for (Client* client : clients) client->server_back();
  // Whatever a holder knew of the devices and streams may have changed while the server was away.
  notify_all();
}

void PulseLoop::schedule_retry() {
  if (retry_) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval at{};
  pa_timeval_add(pa_gettimeofday(&at), kRetryUsec);
  retry_ = api->time_new(
      api, &at,
      [](pa_mainloop_api* events, pa_time_event* event, const timeval*, void* self) {
        auto* pulse = static_cast<PulseLoop*>(self);
        events->time_free(event);
        // Cleared first so that a retry can be scheduled from here. open_context() may already
        // have done so through on_state(), and then the call below does nothing.
        pulse->retry_ = nullptr;
        if (pulse->stopping_) return;
        if (!pulse->open_context()) pulse->schedule_retry();
      },
      this);
}

PulseLoop::~PulseLoop() {
  if (loop_) {
    {
      Lock lock(*this);
      stopping_ = true;
    }
    // Joins the thread, so it must be called without the lock and not from the loop's thread.
    // After it no timer can fire, and the rest is freed without locking.
    pa_threaded_mainloop_stop(loop_);
    if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

std::string PulseLoop::error_text() const {
  return pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN);
}

std::string PulseLoop::failure_text(std::string_view doing) const {
  const bool lost = !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY ||
                    pa_context_errno(context_) == PA_ERR_CONNECTIONTERMINATED;
  return fmt::format("{}: {}", lost ? std::string_view("The PulseAudio server connection was lost") : doing, error_text());
}

bool PulseLoop::in_loop_thread() const { return pa_threaded_mainloop_in_thread(loop_); }

// Takes over the reference to op; null counts as failure, so a request can be passed straight in.
// Needs the lock and a thread other than the loop's. A lost connection cancels op and on_state()
// signals, so the wait ends with false.
bool PulseLoop::wait_for(pa_operation* op) const {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

// Call it without the mainloop lock, which the loop's thread needs to become ready. A true answer
// can be outdated by the time the caller takes that lock.
bool PulseLoop::await_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(ready_mutex_);
  // The loop's own thread would wait for itself.
  if (ready_ || in_loop_thread()) return ready_;
  return ready_changed_.wait_for(lock, limit, [this] { return ready_; });
}

void PulseLoop::set_ready(bool ready) {
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = ready;
  }
  ready_changed_.notify_all();
}

void PulseLoop::subscribe(unsigned mask, std::weak_ptr<ChangeListeners> listeners) {
  {
    // Released before Lock is taken: notify() takes this mutex while its thread has the mainloop
    // lock, and the opposite order could deadlock.
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.emplace(mask, std::move(listeners));
  }
  Lock lock(*this);
  // Each request replaces the one before it on the server, so the mask only grows. SERVER | SINK
  // after a mask that has both adds nothing and sends nothing.
  if ((subscribed_ | mask) == subscribed_) return;
  subscribed_ |= mask;
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return;  // asked for again once it is
  if (auto* op = pa_context_subscribe(context_, static_cast<pa_subscription_mask_t>(subscribed_), nullptr, nullptr))
    pa_operation_unref(op);
}

void PulseLoop::add_client(Client* client) { clients_.push_back(client); }

void PulseLoop::remove_client(Client* client) { std::erase(clients_, client); }

void PulseLoop::notify(unsigned facility) {
  std::vector<std::shared_ptr<ChangeListeners>> hearing;
  {
    std::lock_guard lock(subscribers_mutex_);
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
      auto listeners = it->second.lock();
      if (!listeners) {
        it = subscribers_.erase(it);
        continue;
      }
      // The facility is a bit position: PA_SUBSCRIPTION_EVENT_SOURCE is 1, and 1u << 1 is
      // PA_SUBSCRIPTION_MASK_SOURCE.
      if (it->first & (1u << facility)) hearing.push_back(std::move(listeners));
      ++it;
    }
  }
  for (auto& listeners : hearing) listeners->notify();
}

void PulseLoop::notify_all() {
  std::vector<std::shared_ptr<ChangeListeners>> hearing;
  {
    std::lock_guard lock(subscribers_mutex_);
    for (auto& [mask, weak] : subscribers_)
      if (auto listeners = weak.lock()) hearing.push_back(std::move(listeners));
  }
  for (auto& listeners : hearing) listeners->notify();
}

}  // namespace platform::audio_io
