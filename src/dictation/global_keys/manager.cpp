/*
 * Key events from the listener become Pressed and Released events here. The manager's thread runs
 * event_loop, which passes each key event through process_event and queues the results for
 * try_recv. state_mutex_ keeps registration changes apart from matching, while the blocking set
 * has its own mutex because the listener reads it during key handling.
 */
#include "dictation/global_keys/manager.h"

#include <fmt/format.h>

namespace dictation::global_keys {

std::expected<std::unique_ptr<HotkeyManager>, Error> HotkeyManager::new_with_blocking(
    std::unique_ptr<platform::input::KeySource> source) {
  auto blocking = std::make_shared<BlockingSet>();
  auto listener =
      KeyboardListener::new_internal(blocking, source ? std::move(source) : platform::input::make_key_source());
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<HotkeyManager>(new HotkeyManager(std::move(*listener), std::move(blocking)));
}

HotkeyManager::HotkeyManager(std::unique_ptr<KeyboardListener> listener, std::shared_ptr<BlockingSet> blocking)
    : listener_(std::move(listener)), blocking_(std::move(blocking)), thread_([this] { event_loop(); }) {}

HotkeyManager::~HotkeyManager() {
  // An idle loop wakes about every 100 ms to look at running_, so the join is short. It must
  // finish before listener_ and the other members are destroyed.
  running_ = false;
  thread_.join();
}

void HotkeyManager::event_loop() {
  while (running_) {
    auto event = listener_->recv_timeout(std::chrono::milliseconds(100));
    if (!event) {
      if (event.error().kind == ErrorKind::Timeout) continue;
      return;
    }
    std::vector<HotkeyEvent> out;
    std::lock_guard lock(state_mutex_);
    process_event(*event, out);
    for (auto& e : out)
      if (!events_.send(e)) return;
  }
}

void HotkeyManager::process_event(const KeyEvent& event, std::vector<HotkeyEvent>& out) {
  for (const auto& [id, hotkey] : hotkeys_) {
    if (event.is_key_down) {
      // The insert into active_ succeeds once per press, so repeated key-down events while the key
      // is held add no second Pressed.
      if (Modifiers::matches(hotkey.modifiers, event.modifiers) && hotkey.key == event.key && active_.insert(id).second)
        out.push_back({id, HotkeyState::Pressed});
    } else if (active_.contains(id)) {
      // A key event releases by key alone, a modifier event when the held modifiers stop matching.
      // For Alt+Shift+V, letting go of Shift first gives Released, and the later V-up finds the id
      // inactive.
      const bool released =
          event.key ? hotkey.key == event.key : !Modifiers::matches(hotkey.modifiers, event.modifiers);
      if (released) {
        active_.erase(id);
        out.push_back({id, HotkeyState::Released});
      }
    }
  }
}

std::expected<HotkeyId, Error> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(state_mutex_);
  for (const auto& [id, existing] : hotkeys_)
    if (existing == hotkey)
      return std::unexpected(
          Error{ErrorKind::AlreadyRegistered, fmt::format("{} (id: {})", hotkey.to_string(), id.to_string())});
  // The grab comes before any state changes, so a refusal uses up no id and leaves nothing to
  // undo.
  if (auto grabbed = listener_->grab(hotkey); !grabbed)
    return std::unexpected(Error{ErrorKind::GrabRefused, fmt::format("{} ({})", hotkey.to_string(), grabbed.error())});
  const HotkeyId id{next_id_++};
  hotkeys_.emplace(id, hotkey);
  std::lock_guard block(blocking_->mutex);
  blocking_->hotkeys.insert(hotkey);
  return id;
}

std::expected<void, Error> HotkeyManager::unregister(HotkeyId id) {
  std::lock_guard lock(state_mutex_);
  auto found = hotkeys_.find(id);
  if (found == hotkeys_.end()) return std::unexpected(Error{ErrorKind::HotkeyNotFound, id.to_string()});
  const Hotkey hotkey = found->second;
  hotkeys_.erase(found);
  listener_->ungrab(hotkey);
  std::lock_guard block(blocking_->mutex);
  // Equal hotkeys cannot be registered twice, so no other id still needs this entry.
  blocking_->hotkeys.erase(hotkey);
  return {};
}

std::optional<HotkeyEvent> HotkeyManager::try_recv() { return events_.try_recv(); }

std::uint32_t HotkeyManager::key_down_count() { return listener_->key_down_count(); }

}  // namespace dictation::global_keys
