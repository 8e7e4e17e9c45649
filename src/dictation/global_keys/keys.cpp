/*
 * Translates between text, key codes and the key and modifier values a hotkey is made of, and
 * decides whether the held modifiers fit a hotkey. Hotkey::from_str cuts the text at each plus
 * sign and offers every part to Modifiers::parse_single first and to key_from_str second. The
 * to_string methods go the other way and write modifiers in words that parse_single accepts.
 * Lookups run over constant tables, so the functions share no changing state and need no order of
 * calls.
 */
#include "dictation/global_keys/keys.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/text.h"
#include "core/unicode_text.h"

namespace dictation::global_keys {
namespace {

// Built from the PVLN_GLOBAL_KEYS list, one display name per key in list order. The index is the
// numeric value of the Key: to_string indexes with it and key_from_str casts the index back, so
// the enum and this list must keep the same order, counted from zero.
constexpr std::array<std::string_view, kKeyCount> kNames = {
#define PVLN_KEY_NAME(name, text) text,
    PVLN_GLOBAL_KEYS(PVLN_KEY_NAME)
#undef PVLN_KEY_NAME
};

// key_from_str compares these names with input it has already lowered, so a name holding a capital
// letter would never match. The display names are searched first, and an alias equal to one of
// them would have no effect.
struct Alias {
  std::string_view name;
  Key key;
};

// Accepted beside the display names, all in lower case.
constexpr Alias kAliases[] = {
    {"num0", Key::Num0},
    {"num1", Key::Num1},
    {"num2", Key::Num2},
    {"num3", Key::Num3},
    {"num4", Key::Num4},
    {"num5", Key::Num5},
    {"num6", Key::Num6},
    {"num7", Key::Num7},
    {"num8", Key::Num8},
    {"num9", Key::Num9},
    {"enter", Key::Return},
    {"return", Key::Return},
    {"esc", Key::Escape},
    {"backspace", Key::Delete},
    {"del", Key::ForwardDelete},
    {"ins", Key::Insert},
    {"break", Key::Pause},
    {"uparrow", Key::Up},
    {"downarrow", Key::Down},
    {"leftarrow", Key::Left},
    {"rightarrow", Key::Right},
    {"minus", Key::Minus},
    {"equal", Key::Equal},
    {"equals", Key::Equal},
    {"leftbracket", Key::LeftBracket},
    {"rightbracket", Key::RightBracket},
    {"backslash", Key::Backslash},
    {"semicolon", Key::Semicolon},
    {"quote", Key::Quote},
    {"comma", Key::Comma},
    {"period", Key::Period},
    {"slash", Key::Slash},
    {"grave", Key::Grave},
    {"backtick", Key::Grave},
    {"section", Key::Section},
    {"yen", Key::Yen},
    {"jisyen", Key::Yen},
    {"jiseisu", Key::Eisu},
    {"\u82f1\u6570", Key::Eisu},
    {"jiskana", Key::Kana},
    {"\u304b\u306a", Key::Kana},
    {"keypad.", Key::KeypadDecimal},
    {"keypad*", Key::KeypadMultiply},
    {"keypad+", Key::KeypadPlus},
    {"keypad/", Key::KeypadDivide},
    {"keypad-", Key::KeypadMinus},
    {"keypad=", Key::KeypadEquals},
    {"keypad,", Key::KeypadComma},
    {"caps", Key::CapsLock},
    {"scroll", Key::ScrollLock},
    {"prtsc", Key::PrintScreen},
    {"sysrq", Key::PrintScreen},
    {"menu", Key::ContextMenu},
    {"apps", Key::ContextMenu},
    {"application", Key::ContextMenu},
    {"voice", Key::Dictation},
    {"globe", Key::Dictation},
    {"lmb", Key::MouseLeft},
    {"mouse1", Key::MouseLeft},
    {"leftclick", Key::MouseLeft},
    {"rmb", Key::MouseRight},
    {"mouse2", Key::MouseRight},
    {"rightclick", Key::MouseRight},
    {"mmb", Key::MouseMiddle},
    {"mouse3", Key::MouseMiddle},
    {"middleclick", Key::MouseMiddle},
    {"back", Key::MouseX1},
    {"mouse4", Key::MouseX1},
    {"xbutton1", Key::MouseX1},
    {"forward", Key::MouseX2},
    {"mouse5", Key::MouseX2},
    {"xbutton2", Key::MouseX2},
};

// The initializer_list does not own its words; their arrays live as long as the table because both
// come from the same initialisation. Filling such a struct from a temporary list elsewhere would
// leave it pointing at nothing.
struct ModifierWords {
  std::uint32_t flags;
  std::initializer_list<std::string_view> words;
};

// Searched from top to bottom with exact comparison, so each word must be in lower case and belong
// to one row. Words such as "lctrl" set one side only, and side_matches then insists on that side.
const ModifierWords kModifierWords[] = {
    {Modifiers::CMD, {"cmd", "command", "meta", "super", "win", "windows"}},
    {Modifiers::CMD_LEFT,
     {"lcmd", "cmdleft", "cmd_left", "lcommand", "commandleft", "command_left", "winleft", "win_left", "windowsleft",
      "windows_left", "metaleft", "meta_left", "superleft", "super_left"}},
    {Modifiers::CMD_RIGHT,
     {"rcmd", "cmdright", "cmd_right", "rcommand", "commandright", "command_right", "winright", "win_right",
      "windowsright", "windows_right", "metaright", "meta_right", "superright", "super_right"}},
    {Modifiers::SHIFT, {"shift"}},
    {Modifiers::SHIFT_LEFT, {"lshift", "shiftleft", "shift_left"}},
    {Modifiers::SHIFT_RIGHT, {"rshift", "shiftright", "shift_right"}},
    {Modifiers::CTRL, {"ctrl", "control"}},
    {Modifiers::CTRL_LEFT, {"lctrl", "ctrlleft", "ctrl_left", "lcontrol", "controlleft", "control_left"}},
    {Modifiers::CTRL_RIGHT, {"rctrl", "ctrlright", "ctrl_right", "rcontrol", "controlright", "control_right"}},
    {Modifiers::OPT, {"opt", "alt", "option"}},
    {Modifiers::OPT_LEFT,
     {"lopt", "lalt", "optleft", "opt_left", "altleft", "alt_left", "loption", "optionleft", "option_left"}},
    {Modifiers::OPT_RIGHT,
     {"ropt", "ralt", "optright", "opt_right", "altright", "alt_right", "roption", "optionright", "option_right",
      "altgr"}},
    {Modifiers::FN, {"fn", "function"}},
};

// Virtual key codes of the key-event source (index = code, 0xff = no key); codes from 177 name no key.
constexpr std::uint8_t kNoKey = 0xff;
// Turns the readable list of pairs into an array indexed by code, so that a lookup is a single
// read. The size is the highest listed code plus one: 176 is the last, hence 177. A larger code
// needs a larger array, or the compile-time evaluation fails.
constexpr std::array<std::uint8_t, 177> make_codes() {
  std::array<std::uint8_t, 177> codes{};
  // Zero is the value of a real key, so gaps must be marked before the table is written. Code 52
  // has no row, for example, and would otherwise be read as the first key of the list.
  for (auto& c : codes) c = kNoKey;
  // Neighbouring codes do not imply neighbouring keys: 22 is Num6 and 23 is Num5. A row cannot be
  // worked out from the ones around it.
  const std::pair<int, Key> table[] = {
      {0, Key::A},
      {1, Key::S},
      {2, Key::D},
      {3, Key::F},
      {4, Key::H},
      {5, Key::G},
      {6, Key::Z},
      {7, Key::X},
      {8, Key::C},
      {9, Key::V},
      {10, Key::Section},
      {11, Key::B},
      {12, Key::Q},
      {13, Key::W},
      {14, Key::E},
      {15, Key::R},
      {16, Key::Y},
      {17, Key::T},
      {18, Key::Num1},
      {19, Key::Num2},
      {20, Key::Num3},
      {21, Key::Num4},
      {22, Key::Num6},
      {23, Key::Num5},
      {24, Key::Equal},
      {25, Key::Num9},
      {26, Key::Num7},
      {27, Key::Minus},
      {28, Key::Num8},
      {29, Key::Num0},
      {30, Key::RightBracket},
      {31, Key::O},
      {32, Key::U},
      {33, Key::LeftBracket},
      {34, Key::I},
      {35, Key::P},
      {36, Key::Return},
      {37, Key::L},
      {38, Key::J},
      {39, Key::Quote},
      {40, Key::K},
      {41, Key::Semicolon},
      {42, Key::Backslash},
      {43, Key::Comma},
      {44, Key::Slash},
      {45, Key::N},
      {46, Key::M},
      {47, Key::Period},
      {48, Key::Tab},
      {49, Key::Space},
      {50, Key::Grave},
      {51, Key::Delete},
      {53, Key::Escape},
      {57, Key::CapsLock},
      {64, Key::F17},
      {65, Key::KeypadDecimal},
      {67, Key::KeypadMultiply},
      {69, Key::KeypadPlus},
      {71, Key::KeypadClear},
      {75, Key::KeypadDivide},
      {76, Key::KeypadEnter},
      {78, Key::KeypadMinus},
      {79, Key::F18},
      {80, Key::F19},
      {81, Key::KeypadEquals},
      {82, Key::Keypad0},
      {83, Key::Keypad1},
      {84, Key::Keypad2},
      {85, Key::Keypad3},
      {86, Key::Keypad4},
      {87, Key::Keypad5},
      {88, Key::Keypad6},
      {89, Key::Keypad7},
      {90, Key::F20},
      {91, Key::Keypad8},
      {92, Key::Keypad9},
      {93, Key::Yen},
      {94, Key::JisUnderscore},
      {95, Key::KeypadComma},
      {96, Key::F5},
      {97, Key::F6},
      {98, Key::F7},
      {99, Key::F3},
      {100, Key::F8},
      {101, Key::F9},
      {102, Key::Eisu},
      {103, Key::F11},
      {104, Key::Kana},
      {105, Key::F13},
      {106, Key::F16},
      {107, Key::F14},
      {109, Key::F10},
      {110, Key::ContextMenu},
      {111, Key::F12},
      {113, Key::F15},
      {114, Key::Insert},
      {115, Key::Home},
      {116, Key::PageUp},
      {117, Key::ForwardDelete},
      {118, Key::F4},
      {119, Key::End},
      {120, Key::F2},
      {121, Key::PageDown},
      {122, Key::F1},
      {123, Key::Left},
      {124, Key::Right},
      {125, Key::Down},
      {126, Key::Up},
      {176, Key::Dictation},
  };
  // Key values are stored in one byte and 0xff is taken as the mark for no key, so the cast holds
  // only for values up to 254. If a code were listed twice, the later row would win.
  for (const auto& [code, key] : table) codes[code] = static_cast<std::uint8_t>(key);
  return codes;
}
constexpr auto kCodes = make_codes();

// The display part of one two-sided modifier: both sides, left only, right only, or nothing.
void side_part(std::string& out, Modifiers m, std::uint32_t left, std::uint32_t right, std::string_view name) {
  // With only the left bit set, Ctrl becomes "CtrlLeft"; with both bits it is plain "Ctrl". If out
  // already holds "Ctrl", a right Shift makes it "Ctrl+ShiftRight".
  const bool l = m.any(left), r = m.any(right);
  if (!l && !r) return;
  if (!out.empty()) out += '+';
  out += name;
  if (l && !r) out += "Left";
  if (r && !l) out += "Right";
}

// Judges one modifier by its two side bits. Both bits in required mean that either side will do,
// not that both must be held. One bit asks for that side, and the other side may be held as well.
bool side_matches(Modifiers required, Modifiers pressed, std::uint32_t left, std::uint32_t right) {
  const bool rl = required.any(left), rr = required.any(right);
  if (rl && rr) return pressed.any(left | right);
  if (rl) return pressed.any(left);
  if (rr) return pressed.any(right);
  // A modifier the hotkey does not name must be up on both sides; otherwise a hotkey of Ctrl and a
  // key would also fire while Shift is held.
  return !pressed.any(left | right);
}

}  // namespace

// The index is not checked, so the key must be one of the listed values.
std::string to_string(Key key) { return std::string(kNames[static_cast<std::size_t>(key)]); }

// Lowers both the input and each display name, so case does not matter. " LMB " is trimmed and
// lowered to "lmb", and unless a display name equals that, the alias gives MouseLeft.
std::expected<Key, Error> key_from_str(std::string_view text) {
  const std::string_view trimmed = core::text::trim(text);
  const std::string lower = core::unicode::lower(trimmed);
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (core::unicode::lower(kNames[i]) == lower) return static_cast<Key>(i);
  for (const auto& alias : kAliases)
    if (alias.name == lower) return alias.key;
  // The error carries the trimmed text in the case it was typed, so that the message shows the
  // user's own spelling.
  return std::unexpected(Error{ErrorKind::UnknownKey, std::string(trimmed)});
}

std::optional<Key> keycode_to_key(std::uint16_t code) {
  // The size is tested first, because a 16-bit code can lie far beyond the array. 176 gives
  // Dictation, while 177 fails the first test and 52 the second.
  if (code >= kCodes.size() || kCodes[code] == kNoKey) return std::nullopt;
  return static_cast<Key>(kCodes[code]);
}

// Expects a word that is already trimmed, as from_str passes it. Lowering ASCII letters is enough
// because the words in the table are all ASCII.
std::optional<Modifiers> Modifiers::parse_single(std::string_view word) {
  const std::string lower = core::text::ascii_lower(word);
  for (const auto& entry : kModifierWords)
    for (std::string_view candidate : entry.words)
      if (candidate == lower) return Modifiers{entry.flags};
  return std::nullopt;
}

bool Modifiers::matches(Modifiers required, Modifiers pressed) {
  // All four two-sided modifiers must agree. Fn has no sides and is compared as held or not held,
  // so an extra Fn also prevents a match. An empty required set matches only when none of these is
  // pressed.
  return side_matches(required, pressed, CTRL_LEFT, CTRL_RIGHT) &&
         side_matches(required, pressed, OPT_LEFT, OPT_RIGHT) &&
         side_matches(required, pressed, SHIFT_LEFT, SHIFT_RIGHT) &&
         side_matches(required, pressed, CMD_LEFT, CMD_RIGHT) && required.any(FN) == pressed.any(FN);
}

std::string Modifiers::to_string() const {
  std::string out;
  // The order is fixed whatever order the user typed: "lcmd+lshift" comes back as
  // "ShiftLeft+CmdLeft". Equal sets of modifiers therefore give equal text.
  side_part(out, *this, CTRL_LEFT, CTRL_RIGHT, "Ctrl");
  side_part(out, *this, OPT_LEFT, OPT_RIGHT, "Opt");
  side_part(out, *this, SHIFT_LEFT, SHIFT_RIGHT, "Shift");
  side_part(out, *this, CMD_LEFT, CMD_RIGHT, "Cmd");
  if (any(FN)) out += out.empty() ? "Fn" : "+Fn";
  return out;
}

std::expected<Hotkey, Error> Hotkey::from_str(std::string_view text) {
  const std::string_view trimmed = core::text::trim(text);
  if (trimmed.empty()) return std::unexpected(Error{ErrorKind::EmptyHotkey, {}});
  Hotkey hotkey;
  std::size_t start = 0;
  // For "Ctrl+A", six characters long, the first part ends at 4 and start becomes 5; the second
  // ends at 6 and start becomes 7, which stops the loop. After a trailing plus, start equals the
  // size, where substr still gives a valid empty part.
  while (start <= trimmed.size()) {
    const std::size_t plus = trimmed.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? trimmed.size() : plus;
    const std::string_view part = core::text::trim(trimmed.substr(start, end - start));
    start = end + 1;
    // Empty parts are skipped and not refused, so "Ctrl++A" reads the same as "Ctrl+A".
    if (part.empty()) continue;
    // Modifiers are tried first, so a word found in their table is never taken as a key. Their
    // bits add up: a repeated word changes nothing, and "lctrl+rctrl" sets both sides, which
    // matches reads as either one. Position is free, so "A+Ctrl" equals "Ctrl+A".
    if (auto flags = Modifiers::parse_single(part)) {
      hotkey.modifiers.bits |= flags->bits;
    } else if (hotkey.key) {
      // A second key is refused even if it is the same one, as in "A+A".
      return std::unexpected(Error{ErrorKind::InvalidFormat,
                                   fmt::format("Multiple keys specified: already have a key, found '{}'", part)});
    } else {
      auto key = key_from_str(part);
      if (!key) return std::unexpected(key.error());
      hotkey.key = *key;
    }
  }
  // Catches text made only of plus signs and blanks, which passes the first test but yields no
  // part.
  if (hotkey.modifiers.empty() && !hotkey.key) return std::unexpected(Error{ErrorKind::EmptyHotkey, {}});
  return hotkey;
}

std::string Hotkey::to_string() const {
  const std::string mods = modifiers.to_string();
  // The namespace is written out because the member to_string would otherwise hide the free
  // function for keys.
  if (!mods.empty() && key) return mods + "+" + global_keys::to_string(*key);
  if (!mods.empty()) return mods;
  if (key) return global_keys::to_string(*key);
  // Seen only for a hotkey built without from_str, which never returns one that has neither key
  // nor modifiers.
  return "(none)";
}

std::string HotkeyId::to_string() const { return fmt::format("HotkeyId({})", value); }

std::string Error::to_string() const {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // kind.
  switch (kind) {
    case ErrorKind::AccessibilityNotGranted:
      // On Linux the key source is refused only without a reachable X display.
      return "Dictation cannot watch for its shortcut: it needs an X11 display. Start parvolen log in an X11 "
             "session.";
    case ErrorKind::EventTapFailed:
      return "Failed to create event tap: " + detail;
    case ErrorKind::HotkeyNotFound:
      return fmt::format("Hotkey with id {} not found", detail);
    case ErrorKind::AlreadyRegistered:
      return "Hotkey already registered: " + detail;
    case ErrorKind::GrabRefused:
      return "Hotkey is grabbed by another application: " + detail;
    case ErrorKind::EventLoopNotRunning:
      return "Event loop not running";
    case ErrorKind::Timeout:
      return "Operation timed out";
    case ErrorKind::EmptyHotkey:
      return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case ErrorKind::InvalidFormat:
      return "Invalid hotkey format: " + detail;
    case ErrorKind::UnknownKey:
      return "Unknown key: " + detail;
    case ErrorKind::LockPoisoned:
      return "Internal error: Mutex poisoned";
  }
  // Reached only by a kind without a case above; the bare detail is then the message.
  return detail;
}

}  // namespace dictation::global_keys
