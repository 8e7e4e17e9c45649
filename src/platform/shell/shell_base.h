#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell.h"

namespace platform::shell {

// What every back end keeps alike: the core's handlers, its event listeners, the plug-in names and the event
// contract. Its lock is its own and never held while a handler runs, so back ends may call in with their own
// lock held.
class ShellBase : public Shell {
 public:
  // Both number the event, call the core's listeners of it on the emitting thread, then hand the frame to the
  // back end for its pages, so that no back end differs in order or thread.
  void emit(const std::string& event, const Json& payload) final;
  void emit_to(const std::string& window, const std::string& event, const Json& payload) final;
  void set_invoke_handler(InvokeHandler handler) final;
  void set_window_event_handler(std::function<void(WindowEvent&)> handler) final;
  void set_run_event_handler(std::function<void(RunEvent&)> handler) final;
  std::uint64_t listen(const std::string& event, std::function<void(const Json&)> handler) final;
  void unlisten(std::uint64_t id) final;
  void register_plugin(const std::string& name) final;
  std::vector<std::string> plugins() const final;

 protected:
  // Delivers a numbered event to the pages of `window`, or of every window when there is none. Called on the
  // emitting thread, after the core's listeners have run.
  virtual void deliver_impl(const std::optional<std::string>& window, const std::string& event, std::uint64_t id,
                            const Json& payload) = 0;
  // Hands the call to the core's handler on the calling thread. Only the core's dispatcher knows which commands
  // exist; before its handler is set a call is answered that the core is not ready.
  void invoke_core(Invoke call) const;
  // Hands the event to the core's handler, if one is set, on the calling thread.
  void fire(WindowEvent& event) const;
  void fire(RunEvent& event) const;

 private:
  InvokeHandler invoke_handler() const;
  void dispatch_event(const std::optional<std::string>& window, const std::string& event, const Json& payload);
  // The listeners of `event` as they are now, to be called without the lock.
  std::vector<std::function<void(const Json&)>> listeners_of(const std::string& event) const;

  mutable std::mutex mutex_;
  InvokeHandler invoke_handler_;
  std::function<void(WindowEvent&)> window_event_handler_;
  std::function<void(RunEvent&)> run_event_handler_;
  std::vector<std::string> plugins_;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::atomic<std::uint64_t> next_event_{1};
};

}  // namespace platform::shell
