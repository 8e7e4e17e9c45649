#pragma once

#include <thread>
#include <unordered_map>

#include "dictation/global_keys/listener.h"

// The hotkey manager: keeps the registered hotkeys and turns the listener's key events into pressed and
// released events of those hotkeys, on a thread of its own. Every registered hotkey is also blocked.
namespace dictation::global_keys {

// What the dictation hotkey thread needs of a manager (tests give it a scripted one).
class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;
  virtual std::expected<HotkeyId, Error> register_hotkey(const Hotkey& hotkey) = 0;
  virtual std::expected<void, Error> unregister(HotkeyId id) = 0;
  virtual std::optional<HotkeyEvent> try_recv() = 0;
  // System-wide key-down events seen so far.
  virtual std::uint32_t key_down_count() = 0;
};

class HotkeyManager final : public HotkeyBackend {
 public:
  // A running manager on the given source (the desktop's own when none is given).
  static std::expected<std::unique_ptr<HotkeyManager>, Error> new_with_blocking(
      std::unique_ptr<platform::input::KeySource> source = nullptr);
  ~HotkeyManager() override;  // stops the manager thread, then the listener

  // Fails with AlreadyRegistered for an equal hotkey, GrabRefused when another client holds its keys.
  std::expected<HotkeyId, Error> register_hotkey(const Hotkey& hotkey) override;
  std::expected<void, Error> unregister(HotkeyId id) override;
  std::optional<HotkeyEvent> try_recv() override;
  std::uint32_t key_down_count() override;

 private:
  HotkeyManager(std::unique_ptr<KeyboardListener> listener, std::shared_ptr<BlockingSet> blocking);
  void event_loop();
  void process_event(const KeyEvent& event, std::vector<HotkeyEvent>& out);

  std::unique_ptr<KeyboardListener> listener_;
  std::shared_ptr<BlockingSet> blocking_;
  core::Channel<HotkeyEvent> events_;
  std::mutex state_mutex_;
  std::unordered_map<HotkeyId, Hotkey> hotkeys_;
  std::unordered_set<HotkeyId> active_;
  std::uint32_t next_id_ = 0;
  std::atomic<bool> running_{true};
  std::thread thread_;  // last: starts after the state it uses
};

}  // namespace dictation::global_keys
