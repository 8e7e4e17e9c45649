/*
 * Raw events from the key source become KeyEvents here. Each one enters through on_event, which
 * holds state_mutex_, updates the tracked left and right modifiers, queues the result for
 * recv_timeout and returns true when the event is to be withheld. The set of blocked hotkeys is
 * shared with its owner and has its own mutex, so it can change while the listener runs.
 */
#include "dictation/global_keys/listener.h"

namespace dictation::global_keys {
namespace {

using platform::input::ModifierCodes;
using platform::input::RawKeyEvent;
using platform::input::SystemFlags;

std::optional<Modifiers> modifier_of_code(std::uint16_t code) {
  switch (code) {
    case ModifierCodes::kCommandRight:
      return Modifiers{Modifiers::CMD_RIGHT};
    case ModifierCodes::kCommandLeft:
      return Modifiers{Modifiers::CMD_LEFT};
    case ModifierCodes::kShiftLeft:
      return Modifiers{Modifiers::SHIFT_LEFT};
    case ModifierCodes::kOptionLeft:
      return Modifiers{Modifiers::OPT_LEFT};
    case ModifierCodes::kControlLeft:
      return Modifiers{Modifiers::CTRL_LEFT};
    case ModifierCodes::kShiftRight:
      return Modifiers{Modifiers::SHIFT_RIGHT};
    case ModifierCodes::kOptionRight:
      return Modifiers{Modifiers::OPT_RIGHT};
    case ModifierCodes::kControlRight:
      return Modifiers{Modifiers::CTRL_RIGHT};
    case ModifierCodes::kFunction:
      return Modifiers{Modifiers::FN};
    default:
      return std::nullopt;
  }
}

Modifiers with_fn(Modifiers m, std::uint32_t flags) {
  m.bits = (m.bits & ~Modifiers::FN) | ((flags & SystemFlags::kFn) ? Modifiers::FN : 0);
  return m;
}

}  // namespace

bool check_accessibility() { return platform::input::make_key_source()->permitted(); }

std::expected<std::unique_ptr<KeyboardListener>, Error> KeyboardListener::new_internal(
    std::shared_ptr<BlockingSet> blocking, std::unique_ptr<platform::input::KeySource> source) {
  // A null source gets the same error as a refused one. Both are caught before the listener
  // exists, because its destructor relies on having a source.
  if (!source || !source->permitted()) return std::unexpected(Error{ErrorKind::AccessibilityNotGranted, {}});
  std::unique_ptr<KeyboardListener> listener(new KeyboardListener(std::move(blocking), std::move(source)));
  // The callback keeps a raw pointer, which stays valid when the unique_ptr moves to the caller;
  // the destructor stops the source before the object goes away.
  auto started = listener->source_->start([l = listener.get()](const RawKeyEvent& e) { return l->on_event(e); });
  if (!started) return std::unexpected(Error{ErrorKind::EventTapFailed, started.error()});
  return listener;
}

KeyboardListener::KeyboardListener(std::shared_ptr<BlockingSet> blocking,
                                   std::unique_ptr<platform::input::KeySource> source)
    : blocking_(std::move(blocking)), source_(std::move(source)) {}

KeyboardListener::~KeyboardListener() {
  // The source stops first, so no callback is still using this object or its queue when the queue
  // closes.
  source_->stop();
  events_->close();
}

std::expected<KeyEvent, Error> KeyboardListener::recv_timeout(std::chrono::milliseconds timeout) {
  auto event = events_->recv_for(timeout);
  if (event) return *event;
  if (events_->closed()) return std::unexpected(Error{ErrorKind::EventLoopNotRunning, {}});
  return std::unexpected(Error{ErrorKind::Timeout, {}});
}

std::expected<void, std::string> KeyboardListener::grab(const Hotkey& hotkey) {
  if (!hotkey.key) return {};
  // The lookup runs from code to key, so the code is found by trying 0 to 176 and taking the first
  // that maps to this key. The early return above matters: an empty key would equal the empty
  // result of an unmapped code.
  for (std::uint16_t code = 0; code < 177; ++code)
    if (keycode_to_key(code) == hotkey.key) return source_->grab({code, hotkey.modifiers.bits});
  return {};  // keys without a code are never reported, so there is nothing to withhold
}

void KeyboardListener::ungrab(const Hotkey& hotkey) {
  if (!hotkey.key) return;
  for (std::uint16_t code = 0; code < 177; ++code)
    if (keycode_to_key(code) == hotkey.key) return source_->ungrab({code, hotkey.modifiers.bits});
}

std::uint32_t KeyboardListener::key_down_count() { return source_->key_down_count(); }

// Sides follow the tracked modifier keys; the system flags only clear a modifier or supply a side the
// listener missed (it was held before the listener started).
void KeyboardListener::resync(std::uint32_t flags) {
  const struct {
    std::uint32_t flag, left, right;
  } pairs[] = {{SystemFlags::kControl, Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT},
               {SystemFlags::kShift, Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT},
               {SystemFlags::kCommand, Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT},
               {SystemFlags::kOption, Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT}};
  // With CMD_RIGHT (0x020) tracked, a set Command flag changes nothing and a clear one removes it;
  // with neither side tracked, a set flag adds CMD_LEFT (0x001). Fn is not in the table because
  // with_fn supplies it.
  for (const auto& p : pairs) {
    if (!(flags & p.flag))
      tracked_.bits &= ~(p.left | p.right);
    else if (!tracked_.any(p.left | p.right))
      tracked_.bits |= p.left;
  }
}

bool KeyboardListener::should_block(Modifiers modifiers, std::optional<Key> key) {
  if (!blocking_) return false;
  std::lock_guard lock(blocking_->mutex);
  // An empty key equals only the key of a modifier-only hotkey, so pressing a modifier is not
  // withheld for a hotkey that also needs a key.
  for (const Hotkey& hotkey : blocking_->hotkeys)
    if (Modifiers::matches(hotkey.modifiers, modifiers) && hotkey.key == key) return true;
  return false;
}

void KeyboardListener::send(KeyEvent event) { events_->send(std::move(event)); }

bool KeyboardListener::on_event(const RawKeyEvent& event) {
  std::lock_guard lock(state_mutex_);
  if (event.type == RawKeyEvent::Type::source_reset) {
    resync(source_->current_flags());
    return false;
  }
  // A flags_changed event already carries the new state in its flags. Resyncing first would clear
  // a released CMD_RIGHT, and the toggle below would then set it again and report a press.
  if (event.type != RawKeyEvent::Type::flags_changed) resync(event.flags);
  const Modifiers modifiers = with_fn(tracked_, event.flags);
  switch (event.type) {
    case RawKeyEvent::Type::key_down:
    case RawKeyEvent::Type::key_up: {
      const auto key = keycode_to_key(event.code);
      if (!key) return false;
      const bool block = should_block(modifiers, key);
      send({std::nullopt, modifiers, event.type == RawKeyEvent::Type::key_down, key});
      return block;
    }
    case RawKeyEvent::Type::left_down:
    case RawKeyEvent::Type::left_up:
    case RawKeyEvent::Type::right_down:
    case RawKeyEvent::Type::right_up: {
      // Clicks with no modifier held are not queued. Left and right clicks are not withheld, even
      // when a hotkey uses them.
      if (modifiers.empty()) return false;
      const bool left = event.type == RawKeyEvent::Type::left_down || event.type == RawKeyEvent::Type::left_up;
      const bool down = event.type == RawKeyEvent::Type::left_down || event.type == RawKeyEvent::Type::right_down;
      send({std::nullopt, modifiers, down, left ? Key::MouseLeft : Key::MouseRight});
      return false;
    }
    case RawKeyEvent::Type::other_down:
    case RawKeyEvent::Type::other_up: {
      std::optional<Key> key;
      if (event.button == 2) key = Key::MouseMiddle;
      if (event.button == 3) key = Key::MouseX1;
      if (event.button == 4) key = Key::MouseX2;
      if (key) send({std::nullopt, modifiers, event.type == RawKeyEvent::Type::other_down, key});
      return false;
    }
    case RawKeyEvent::Type::flags_changed: {
      if (auto flag = modifier_of_code(event.code)) {
        // Press or release is told from the tracked bit: if CTRL_LEFT (0x004) is absent this is a
        // press and the XOR sets it, if present it is a release and the XOR clears it.
        const bool down = !tracked_.any(flag->bits);
        tracked_.bits ^= flag->bits;
        const Modifiers now = with_fn(tracked_, event.flags);
        const bool block = down && should_block(now, std::nullopt);
        send({*flag, now, down, std::nullopt});
        return block;
      }
      if (auto key = keycode_to_key(event.code)) {
        // Here the direction comes from the Caps Lock flag, so switching the lock on counts as
        // down and switching it off as up.
        const bool down = (event.flags & SystemFlags::kCapsLock) != 0;
        const bool block = should_block(modifiers, key);
        send({std::nullopt, modifiers, down, key});
        return block;
      }
      return false;
    }
    case RawKeyEvent::Type::source_reset:
      break;
  }
  return false;
}

}  // namespace dictation::global_keys
