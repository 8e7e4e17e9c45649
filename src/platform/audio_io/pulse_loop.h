#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace platform::audio_io {

class ChangeListeners;

// The process's one connection to the sound server: a threaded main loop and a context on it, shared by the
// host and the stream-client reader (one loop thread, one lock) and released with its last holder. Server
// events of the kinds any holder asked for reach that holder's listeners on the loop's thread.
class PulseLoop {
 public:
  // The live connection, else a new one to the server named by PULSE_SERVER or the user's default (a server is
  // never started). A connection the server has dropped is not handed out again.
  static std::expected<std::shared_ptr<PulseLoop>, std::string> shared();
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string error_text() const;
  bool in_loop_thread() const;
  // Waits (lock held) until the operation has finished; false when it failed or was never started.
  bool wait_for(pa_operation* op) const;
  // From now on events of the facilities in `mask` (a pa_subscription_mask_t) reach `listeners` while they live.
  void subscribe(unsigned mask, std::weak_ptr<ChangeListeners> listeners);

  // Holds the loop's lock unless the caller runs on the loop's own thread.
  class Lock {
   public:
    explicit Lock(const PulseLoop& loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
    bool held_;
  };

 private:
  PulseLoop() = default;
  static std::expected<std::shared_ptr<PulseLoop>, std::string> connect();
  void notify(unsigned facility);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  unsigned subscribed_ = 0;  // with the loop's lock held
  std::mutex subscribers_mutex_;
  std::multimap<unsigned, std::weak_ptr<ChangeListeners>> subscribers_;  // by mask
};

}  // namespace platform::audio_io
