#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/channel.h"
#include "dictation/global_keys/manager.h"

namespace app {
class AppHandle;
}

// The dictation hotkey thread: binds the main, paste-last, voice-edit and Escape shortcuts, watches their
// presses and releases, and hands them on as triggers tagged with the dictation generation.
namespace dictation::hotkey {

enum class Trigger { MainPressed, MainReleased, EditPressed, EditReleased };
using TriggerPair = std::pair<Trigger, std::uint64_t>;  // with GENERATION at the moment of sending
using TriggerChannel = core::Channel<TriggerPair>;

struct Rebind {
  std::optional<std::string> shortcut;
  std::shared_ptr<core::Channel<bool>> ack;  // one reply when done
};
struct SetCancelBinding {
  bool bind;
};
struct SetExtras {
  std::optional<std::string> paste_last;
  std::optional<std::string> edit;
};
struct Stop {};
using Command = std::variant<Rebind, SetCancelBinding, SetExtras, Stop>;

// True when a hotkey thread runs afterwards. The thread sends triggers into `triggers` and closes it when
// it ends. While a thread runs, the arguments are dropped.
bool start(app::AppHandle& app, std::shared_ptr<TriggerChannel> triggers);
void rebind(const std::string& shortcut);
void set_extras(std::optional<std::string> paste_last, std::optional<std::string> edit);
void set_cancel_binding(bool bind);
void stop();
// Unbinds the extra and main shortcuts and waits (1 s at most) for the thread to confirm.
std::expected<void, std::string> suspend();
bool is_modifier_only(const std::string& shortcut);
void request_permission();

// How the thread gets its hotkey manager (tests give a scripted one); null restores the real one.
using BackendFactory = std::function<std::expected<std::unique_ptr<global_keys::HotkeyBackend>, global_keys::Error>()>;
void set_backend_factory(BackendFactory factory);
// Waits until a thread told to stop has ended (tests).
void join();

}  // namespace dictation::hotkey
