#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "core/channel.h"
#include "dictation/global_keys/keys.h"
#include "platform/input/key_source.h"

// The keyboard listener: turns the key source's events into KeyEvents with sided modifiers, and
// withholds the events that belong to a blocked hotkey.
namespace dictation::global_keys {

struct KeyEvent {
  std::optional<Modifiers> changed_modifier;  // the one flag of a modifier key that went down or up
  Modifiers modifiers;                        // held after the event, Fn included
  bool is_key_down = false;
  std::optional<Key> key;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Hotkeys whose events are withheld; shared by the manager (writes) and the listener (reads).
struct BlockingSet {
  std::mutex mutex;
  std::unordered_set<Hotkey> hotkeys;
};

// Whether the process may listen to the keyboard and post keystrokes.
bool check_accessibility();

class KeyboardListener {
 public:
  // Starts the source; fails with AccessibilityNotGranted when it is not permitted (nothing is started)
  // or EventTapFailed with the source's reason.
  static std::expected<std::unique_ptr<KeyboardListener>, Error> new_internal(
      std::shared_ptr<BlockingSet> blocking, std::unique_ptr<platform::input::KeySource> source);
  ~KeyboardListener();  // stops the source; no event is handled after it returns
  KeyboardListener(const KeyboardListener&) = delete;
  KeyboardListener& operator=(const KeyboardListener&) = delete;

  // The next event, Timeout when none came in time, EventLoopNotRunning when the source side is gone.
  std::expected<KeyEvent, Error> recv_timeout(std::chrono::milliseconds timeout);

  // Asks the source to grab the hotkey's key combination (modifier-only hotkeys need no grab).
  std::expected<void, std::string> grab(const Hotkey& hotkey);
  void ungrab(const Hotkey& hotkey);
  std::uint32_t key_down_count();

 private:
  explicit KeyboardListener(std::shared_ptr<BlockingSet> blocking, std::unique_ptr<platform::input::KeySource> s);
  bool on_event(const platform::input::RawKeyEvent& event);
  void resync(std::uint32_t flags);
  bool should_block(Modifiers modifiers, std::optional<Key> key);
  void send(KeyEvent event);

  std::shared_ptr<BlockingSet> blocking_;
  std::unique_ptr<platform::input::KeySource> source_;
  std::shared_ptr<core::Channel<KeyEvent>> events_ = std::make_shared<core::Channel<KeyEvent>>();
  std::mutex state_mutex_;  // held for the whole handling of one event
  Modifiers tracked_;
};

}  // namespace dictation::global_keys
