#include "platform/audio_io/pulse_loop.h"

#include <pulse/pulseaudio.h>

#include <vector>

#include "platform/audio_io/change_listeners.h"

namespace platform::audio_io {

PulseLoop::Lock::Lock(const PulseLoop& loop) : loop_(loop.loop_), held_(!pa_threaded_mainloop_in_thread(loop_)) {
  if (held_) pa_threaded_mainloop_lock(loop_);
}

PulseLoop::Lock::~Lock() {
  if (held_) pa_threaded_mainloop_unlock(loop_);
}

std::expected<std::shared_ptr<PulseLoop>, std::string> PulseLoop::shared() {
  static std::mutex mutex;
  static std::weak_ptr<PulseLoop> current;
  std::lock_guard lock(mutex);
  if (auto live = current.lock()) {
    Lock held(*live);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(live->context_))) return live;
  }
  auto made = connect();
  if (made) current = *made;
  return made;
}

std::expected<std::shared_ptr<PulseLoop>, std::string> PulseLoop::connect() {
  std::shared_ptr<PulseLoop> pulse(new PulseLoop());
  pulse->loop_ = pa_threaded_mainloop_new();
  if (!pulse->loop_) return std::unexpected("Failed to create the PulseAudio main loop");
  pulse->context_ = pa_context_new(pa_threaded_mainloop_get_api(pulse->loop_), "parvolen log");
  if (!pulse->context_) return std::unexpected("Failed to create a PulseAudio context");
  pa_context_set_state_callback(
      pulse->context_,
      [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      pulse->loop_);
  if (pa_context_connect(pulse->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected("Failed to connect to PulseAudio: " + pulse->error_text());
  if (pa_threaded_mainloop_start(pulse->loop_) < 0) return std::unexpected("Failed to start the PulseAudio main loop");
  Lock lock(*pulse);
  for (;;) {
    auto state = pa_context_get_state(pulse->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected("Failed to connect to PulseAudio: " + pulse->error_text());
    pa_threaded_mainloop_wait(pulse->loop_);
  }
  pa_context_set_subscribe_callback(
      pulse->context_,
      [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
        static_cast<PulseLoop*>(self)->notify(type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK);
      },
      pulse.get());
  return pulse;
}

PulseLoop::~PulseLoop() {
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

std::string PulseLoop::error_text() const { return pa_strerror(pa_context_errno(context_)); }

bool PulseLoop::in_loop_thread() const { return pa_threaded_mainloop_in_thread(loop_); }

bool PulseLoop::wait_for(pa_operation* op) const {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

void PulseLoop::subscribe(unsigned mask, std::weak_ptr<ChangeListeners> listeners) {
  {
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.emplace(mask, std::move(listeners));
  }
  Lock lock(*this);
  if ((subscribed_ | mask) == subscribed_) return;
  subscribed_ |= mask;
  if (auto* op = pa_context_subscribe(context_, static_cast<pa_subscription_mask_t>(subscribed_), nullptr, nullptr))
    pa_operation_unref(op);
}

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
      if (it->first & (1u << facility)) hearing.push_back(std::move(listeners));
      ++it;
    }
  }
  for (auto& listeners : hearing) listeners->notify();
}

}  // namespace platform::audio_io
