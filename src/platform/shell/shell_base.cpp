/*
 * Holds the handlers and listeners of the core and passes events and page calls to them. Each path
 * copies what it needs under the mutex, releases it and only then calls out, so a handler may
 * register, unlisten or emit again without deadlock. An emitted event goes through dispatch_event
 * to the core's listeners first and then to the back end's deliver_impl.
 */
#include "platform/shell/shell_base.h"

namespace platform::shell {

void ShellBase::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  invoke_handler_ = std::move(handler);
}

void ShellBase::set_window_event_handler(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

void ShellBase::set_run_event_handler(std::function<void(RunEvent&)> handler) {
  std::lock_guard lock(mutex_);
  run_event_handler_ = std::move(handler);
}

std::uint64_t ShellBase::listen(const std::string& event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are not reused after unlisten().
  const auto id = next_listener_++;
  listeners_.emplace(id, std::make_pair(event, std::move(handler)));
  return id;
}

// An unknown id is ignored. A dispatch that has already copied its listeners may still call the
// removed one afterwards.
void ShellBase::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void ShellBase::register_plugin(const std::string& name) {
  std::lock_guard lock(mutex_);
  plugins_.push_back(name);
}

std::vector<std::string> ShellBase::plugins() const {
  std::lock_guard lock(mutex_);
  return plugins_;
}

InvokeHandler ShellBase::invoke_handler() const {
  std::lock_guard lock(mutex_);
  return invoke_handler_;
}

void ShellBase::emit(const std::string& event, const Json& payload) { dispatch_event(std::nullopt, event, payload); }

void ShellBase::emit_to(const std::string& window, const std::string& event, const Json& payload) {
  dispatch_event(window, event, payload);
}

void ShellBase::dispatch_event(const std::optional<std::string>& window, const std::string& event,
                               const Json& payload) {
  // Numbered before the listeners run: if a listener of event 5 emits another event on this
  // thread, that one gets a later number but reaches deliver_impl before 5 does.
  const std::uint64_t id = next_event_++;
  for (auto& handler : listeners_of(event)) handler(payload);
  deliver_impl(window, event, id, payload);
}

void ShellBase::invoke_core(Invoke call) const {
  if (auto handler = invoke_handler()) return handler(std::move(call));
  call.respond(std::unexpected("the core is not ready to answer `" + call.command + "`"));
}

void ShellBase::fire(WindowEvent& event) const {
  std::function<void(WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_event_handler_;
  }
  if (handler) handler(event);
}

void ShellBase::fire(RunEvent& event) const {
  std::function<void(RunEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = run_event_handler_;
  }
  if (handler) handler(event);
}

std::vector<std::function<void(const Json&)>> ShellBase::listeners_of(const std::string& event) const {
  std::vector<std::function<void(const Json&)>> matching;
  std::lock_guard lock(mutex_);
  // The map is ordered by id, so listeners run in the order they were registered.
  for (const auto& [id, listener] : listeners_)
    if (listener.first == event) matching.push_back(listener.second);
  return matching;
}

}  // namespace platform::shell
