#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_time_event;

namespace platform::audio_io {

class ChangeListeners;

// The process's one connection to the sound server: a threaded main loop and a context on it, shared by the
// host and the stream-client reader (one loop thread, one lock) and released with its last holder. Server
// events of the kinds any holder asked for reach that holder's listeners on the loop's thread.
//
// The connection outlives the server it talks to: when the server goes away (killed, restarted after an
// update) the loop connects again every half second until it answers, then asks again for the events its
// holders want, tells its clients and calls every listener once, as for a change of everything.
class PulseLoop {
 public:
  // The live connection, else a new one to the server named by PULSE_SERVER or the user's default (a server is
  // never started). Fails when no server answers the first connection.
  static std::expected<std::shared_ptr<PulseLoop>, std::string> shared();
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  // The context of the current connection (lock held); it is not ready while the server is away.
  pa_context* context() const { return context_; }
  std::string error_text() const;
  // What an operation's failure tells the user (lock held): a connection lost before or during it reads the same
  // either way, whichever the loop noticed first; anything else is `doing` and the server's reason.
  std::string failure_text(std::string_view doing) const;
  bool in_loop_thread() const;
  // Waits (lock held) until the operation has finished; false when it failed or was never started.
  bool wait_for(pa_operation* op) const;
  // Waits, without the lock and never on the loop's thread, up to `limit` for the connection to be ready;
  // answers whether it is.
  bool await_ready(std::chrono::milliseconds limit);
  // From now on events of the facilities in `mask` (a pa_subscription_mask_t) reach `listeners` while they live.
  void subscribe(unsigned mask, std::weak_ptr<ChangeListeners> listeners);

  // A stream that lives on the connection and starts again on the new context once the server is back. Its
  // server_back runs on the loop's thread; add and remove it with the lock held.
  class Client {
   public:
    virtual void server_back() = 0;

   protected:
    ~Client() = default;
  };
  void add_client(Client* client);
  void remove_client(Client* client);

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
  // A new context connecting to the server (lock held); false when even the attempt could not be made.
  bool open_context();
  static void on_state(pa_context* context, void* self);
  void became_ready();
  void schedule_retry();
  void notify(unsigned facility);
  void notify_all();
  void set_ready(bool ready);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;
  bool established_ = false;  // the first connection succeeded: from then on a loss is reconnected
  bool stopping_ = false;
  unsigned subscribed_ = 0;  // with the loop's lock held
  std::vector<Client*> clients_;
  std::mutex subscribers_mutex_;
  std::multimap<unsigned, std::weak_ptr<ChangeListeners>> subscribers_;  // by mask
  std::mutex ready_mutex_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
};

}  // namespace platform::audio_io
