#pragma once

#include "app/state_registry.h"
#include "core/json.h"

namespace core {
class Runtime;
}
namespace platform::shell {
class Shell;
}

// What every command body and background task reaches the application through.
namespace app {

class AppHandle {
 public:
  AppHandle(platform::shell::Shell& shell, core::Runtime& runtime) : shell_(shell), runtime_(runtime) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  platform::shell::Shell& shell() { return shell_; }
  core::Runtime& runtime() { return runtime_; }
  StateRegistry& states() { return states_; }

  // Sends an event to every window.
  void emit(const std::string& event, const core::Json& payload = nullptr);
  // Sends an event to one window.
  void emit_to(const std::string& window, const std::string& event, const core::Json& payload = nullptr);

 private:
  platform::shell::Shell& shell_;
  core::Runtime& runtime_;
  StateRegistry states_;
};

}  // namespace app
