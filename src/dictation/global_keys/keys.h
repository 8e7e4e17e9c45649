#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The vocabulary of global shortcuts: physical keys and mouse buttons, modifiers with their sides, the
// hotkey record with its text form ("CmdRight", "Alt+Shift+V"), registered hotkeys' ids and events, and
// the module's errors. Plain data and pure functions.
namespace dictation::global_keys {

// KEY(enumerator, display name). The order is the enumeration's order.
// clang-format off
#define PVLN_GLOBAL_KEYS(KEY) \
  KEY(A, "A") KEY(B, "B") KEY(C, "C") KEY(D, "D") KEY(E, "E") KEY(F, "F") KEY(G, "G") KEY(H, "H") \
  KEY(I, "I") KEY(J, "J") KEY(K, "K") KEY(L, "L") KEY(M, "M") KEY(N, "N") KEY(O, "O") KEY(P, "P") \
  KEY(Q, "Q") KEY(R, "R") KEY(S, "S") KEY(T, "T") KEY(U, "U") KEY(V, "V") KEY(W, "W") KEY(X, "X") \
  KEY(Y, "Y") KEY(Z, "Z") KEY(Num0, "0") KEY(Num1, "1") KEY(Num2, "2") KEY(Num3, "3") KEY(Num4, "4") \
  KEY(Num5, "5") KEY(Num6, "6") KEY(Num7, "7") KEY(Num8, "8") KEY(Num9, "9") KEY(PlayPause, "PlayPause") \
  KEY(Stop, "Stop") KEY(PrevTrack, "PrevTrack") KEY(NextTrack, "NextTrack") KEY(F1, "F1") KEY(F2, "F2") \
  KEY(F3, "F3") KEY(F4, "F4") KEY(F5, "F5") KEY(F6, "F6") KEY(F7, "F7") KEY(F8, "F8") KEY(F9, "F9") \
  KEY(F10, "F10") KEY(F11, "F11") KEY(F12, "F12") KEY(F13, "F13") KEY(F14, "F14") KEY(F15, "F15") \
  KEY(F16, "F16") KEY(F17, "F17") KEY(F18, "F18") KEY(F19, "F19") KEY(F20, "F20") KEY(F21, "F21") \
  KEY(F22, "F22") KEY(F23, "F23") KEY(F24, "F24") KEY(Space, "Space") KEY(Return, "Return") KEY(Tab, "Tab") \
  KEY(Escape, "Escape") KEY(Delete, "Delete") KEY(ForwardDelete, "ForwardDelete") KEY(Insert, "Insert") \
  KEY(Pause, "Pause") KEY(Home, "Home") KEY(End, "End") KEY(PageUp, "PageUp") KEY(PageDown, "PageDown") \
  KEY(Left, "Left") KEY(Right, "Right") KEY(Up, "Up") KEY(Down, "Down") KEY(Minus, "-") KEY(Equal, "=") \
  KEY(LeftBracket, "[") KEY(RightBracket, "]") KEY(Backslash, "\\") KEY(Semicolon, ";") KEY(Quote, "'") \
  KEY(Comma, ",") KEY(Period, ".") KEY(Slash, "/") KEY(Grave, "`") KEY(Section, "\u00a7") \
  KEY(Yen, "\u00a5") KEY(JisUnderscore, "JisUnderscore") KEY(Eisu, "Eisu") KEY(Kana, "Kana") \
  KEY(Keypad0, "Keypad0") KEY(Keypad1, "Keypad1") KEY(Keypad2, "Keypad2") KEY(Keypad3, "Keypad3") \
  KEY(Keypad4, "Keypad4") KEY(Keypad5, "Keypad5") KEY(Keypad6, "Keypad6") KEY(Keypad7, "Keypad7") \
  KEY(Keypad8, "Keypad8") KEY(Keypad9, "Keypad9") KEY(KeypadDecimal, "KeypadDecimal") \
  KEY(KeypadMultiply, "KeypadMultiply") KEY(KeypadPlus, "KeypadPlus") KEY(KeypadClear, "KeypadClear") \
  KEY(KeypadDivide, "KeypadDivide") KEY(KeypadEnter, "KeypadEnter") KEY(KeypadMinus, "KeypadMinus") \
  KEY(KeypadEquals, "KeypadEquals") KEY(KeypadComma, "KeypadComma") KEY(CapsLock, "CapsLock") \
  KEY(ScrollLock, "ScrollLock") KEY(NumLock, "NumLock") KEY(PrintScreen, "PrintScreen") \
  KEY(ContextMenu, "ContextMenu") KEY(Dictation, "Dictation") KEY(MouseLeft, "MouseLeft") \
  KEY(MouseRight, "MouseRight") KEY(MouseMiddle, "MouseMiddle") KEY(MouseX1, "MouseX1") \
  KEY(MouseX2, "MouseX2")
// clang-format on

enum class Key : std::uint8_t {
#define PVLN_KEY_ENUMERATOR(name, text) name,
  PVLN_GLOBAL_KEYS(PVLN_KEY_ENUMERATOR)
#undef PVLN_KEY_ENUMERATOR
};

inline constexpr int kKeyCount = 0
#define PVLN_KEY_COUNT(name, text) +1
    PVLN_GLOBAL_KEYS(PVLN_KEY_COUNT)
#undef PVLN_KEY_COUNT
    ;

// One flag per side of each modifier; Fn has one side.
struct Modifiers {
  static constexpr std::uint32_t CMD_LEFT = 0x001;
  static constexpr std::uint32_t SHIFT_LEFT = 0x002;
  static constexpr std::uint32_t CTRL_LEFT = 0x004;
  static constexpr std::uint32_t OPT_LEFT = 0x008;
  static constexpr std::uint32_t FN = 0x010;
  static constexpr std::uint32_t CMD_RIGHT = 0x020;
  static constexpr std::uint32_t SHIFT_RIGHT = 0x040;
  static constexpr std::uint32_t CTRL_RIGHT = 0x080;
  static constexpr std::uint32_t OPT_RIGHT = 0x100;
  static constexpr std::uint32_t CMD = CMD_LEFT | CMD_RIGHT;
  static constexpr std::uint32_t SHIFT = SHIFT_LEFT | SHIFT_RIGHT;
  static constexpr std::uint32_t CTRL = CTRL_LEFT | CTRL_RIGHT;
  static constexpr std::uint32_t OPT = OPT_LEFT | OPT_RIGHT;
  static constexpr std::uint32_t ALL = CMD | SHIFT | CTRL | OPT | FN;

  std::uint32_t bits = 0;

  constexpr Modifiers() = default;
  constexpr Modifiers(std::uint32_t flags) : bits(flags) {}  // NOLINT: flags read as a set
  constexpr bool empty() const { return bits == 0; }
  constexpr bool has(std::uint32_t flags) const { return (bits & flags) == flags; }
  constexpr bool any(std::uint32_t flags) const { return (bits & flags) != 0; }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;

  // The flags one word names ("cmd", "ralt", "fn" …), in any letter case; nothing for any other word.
  static std::optional<Modifiers> parse_single(std::string_view word);
  // Whether the modifiers held at an event satisfy the ones a hotkey requires; extra modifiers never do.
  static bool matches(Modifiers required, Modifiers pressed);
  // "Ctrl+OptLeft+Shift+CmdRight+Fn" style; empty for the empty set.
  std::string to_string() const;
};

enum class ErrorKind {
  AccessibilityNotGranted,
  EventTapFailed,
  HotkeyNotFound,
  AlreadyRegistered,
  GrabRefused,
  EventLoopNotRunning,
  Timeout,
  EmptyHotkey,
  InvalidFormat,
  UnknownKey,
  LockPoisoned,
};

struct Error {
  ErrorKind kind;
  std::string detail;  // the message, name or id text the display form carries
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

std::string to_string(Key key);
std::expected<Key, Error> key_from_str(std::string_view text);
// The key of a virtual key code of the key-event source's code space, or none.
std::optional<Key> keycode_to_key(std::uint16_t code);

struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;

  static std::expected<Hotkey, Error> from_str(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

struct HotkeyId {
  std::uint32_t value = 0;
  std::string to_string() const;  // "HotkeyId(3)"
  friend auto operator<=>(const HotkeyId&, const HotkeyId&) = default;
};

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
  HotkeyId id;
  HotkeyState state;
  friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

}  // namespace dictation::global_keys

template <>
struct std::hash<dictation::global_keys::Hotkey> {
  std::size_t operator()(const dictation::global_keys::Hotkey& h) const noexcept {
    const std::size_t key = h.key ? static_cast<std::size_t>(*h.key) + 1 : 0;
    return (static_cast<std::size_t>(h.modifiers.bits) << 8) ^ key;
  }
};
template <>
struct std::hash<dictation::global_keys::HotkeyId> {
  std::size_t operator()(const dictation::global_keys::HotkeyId& id) const noexcept { return id.value; }
};
