#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

// The system-wide stream of key, modifier and mouse-button events that global shortcuts listen to, and
// the grabs through which chosen key combinations are withheld from the focused application.
namespace platform::input {

// Modifier state as the system reports it, without sides.
struct SystemFlags {
  static constexpr std::uint32_t kCapsLock = 0x01;
  static constexpr std::uint32_t kShift = 0x02;
  static constexpr std::uint32_t kControl = 0x04;
  static constexpr std::uint32_t kOption = 0x08;
  static constexpr std::uint32_t kCommand = 0x10;
  static constexpr std::uint32_t kFn = 0x20;
};

// Virtual key codes of the modifier keys; every other key has its code in the same space
// (dictation::global_keys::keycode_to_key reads them).
struct ModifierCodes {
  static constexpr std::uint16_t kCommandRight = 54;
  static constexpr std::uint16_t kCommandLeft = 55;
  static constexpr std::uint16_t kShiftLeft = 56;
  static constexpr std::uint16_t kCapsLock = 57;
  static constexpr std::uint16_t kOptionLeft = 58;
  static constexpr std::uint16_t kControlLeft = 59;
  static constexpr std::uint16_t kShiftRight = 60;
  static constexpr std::uint16_t kOptionRight = 61;
  static constexpr std::uint16_t kControlRight = 62;
  static constexpr std::uint16_t kFunction = 63;
};

struct RawKeyEvent {
  enum class Type {
    key_down,
    key_up,
    flags_changed,  // a modifier key or Caps Lock went down or up; `code` says which
    left_down,
    left_up,
    right_down,
    right_up,
    other_down,  // `button`: 2 middle, 3 and 4 the side buttons
    other_up,
    source_reset,  // the source lost events (it was off for a moment); modifiers must be read again
  };
  Type type = Type::key_down;
  std::uint16_t code = 0;
  std::uint32_t flags = 0;  // SystemFlags held at the event (after it, for flags_changed)
  int button = 0;
};

// Called on the source's own thread for every event; the answer is whether the event is withheld. Only
// grabbed combinations can be withheld: for every other event the answer is ignored.
using EventCallback = std::function<bool(const RawKeyEvent&)>;

// A combination to grab: the key's virtual code and the modifier sides it needs, as flags of
// dictation::global_keys::Modifiers (this layer does not know that type; it reads the bits).
struct KeyGrab {
  std::uint16_t code = 0;
  std::uint32_t modifier_sides = 0;
  friend bool operator==(const KeyGrab&, const KeyGrab&) = default;
};

class KeySource {
 public:
  virtual ~KeySource() = default;

  // Whether the process may listen to and post keyboard events (the desktop offers what that needs).
  virtual bool permitted() = 0;
  // Starts the source's thread. The callback is never called after stop() has returned.
  virtual std::expected<void, std::string> start(EventCallback callback) = 0;
  virtual void stop() = 0;
  // Grabs the combination so that its key events are withheld when the callback says so; fails with the
  // reason when another client holds it. Grabs are released by ungrab() and by stop().
  virtual std::expected<void, std::string> grab(const KeyGrab& grab) = 0;
  virtual void ungrab(const KeyGrab& grab) = 0;
  // The modifiers held now, for re-reading after source_reset.
  virtual std::uint32_t current_flags() = 0;
  // How many key-down events the source has seen since it was made; any thread.
  virtual std::uint32_t key_down_count() = 0;
};

// X11 when a display answers; a source that is not permitted otherwise. PARVOLEN_INPUT=fake gives
// the synthetic source (tests drive it through fake_key_source.h).
std::unique_ptr<KeySource> make_key_source();

}  // namespace platform::input
