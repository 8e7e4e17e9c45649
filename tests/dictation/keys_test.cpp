/*
 * Checks how hotkey texts become modifier bits plus at most one key, and how those values are
 * written back as text. Parsing returns either a Hotkey or an Error whose exact wording is
 * compared, since both the texts and the messages are fixed here. The round-trip tests feed each
 * display form back into the parser, so a change to one direction has to be matched in the other.
 * The last tables cover matching held modifiers against required ones and mapping key codes to
 * keys.
 */
#include "dictation/global_keys/keys.h"

#include <gtest/gtest.h>

namespace dictation::global_keys {
namespace {

// One accepted text and what it parses to. `key` stays empty for hotkeys made of modifiers alone.
struct ParseCase {
  std::string_view name;
  std::string text;
  std::uint32_t modifiers;
  std::optional<Key> key;
};
class HotkeyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HotkeyParse, ReadsModifiersAndOneKey) {
  auto hotkey = Hotkey::from_str(GetParam().text);
  // The streamed error is evaluated only when the assertion fails, which is when there is an error
  // to read.
  ASSERT_TRUE(hotkey.has_value()) << hotkey.error().to_string();
  EXPECT_EQ(hotkey->modifiers.bits, GetParam().modifiers);
  EXPECT_EQ(hotkey->key, GetParam().key);
}

// Pieces are split at plus signs, trimmed and compared without regard to case, in any order. Empty
// pieces are dropped, so "Cmd++" is just Cmd. Modifiers are combined as bits, so repeating one
// changes nothing. A name without a side sets both sides, while "AltGr" means the right one only.
// "del" and "delete" are different keys. The case names must be unique and use only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Dictation, HotkeyParse,
    ::testing::Values(
        ParseCase{"cmdright", "cmdright", Modifiers::CMD_RIGHT, std::nullopt},
        ParseCase{"blanks_around", "  CmdRight \t", Modifiers::CMD_RIGHT, std::nullopt},
        ParseCase{"upper_case", "CMDRIGHT", Modifiers::CMD_RIGHT, std::nullopt},
        ParseCase{"rcmd", "rcmd", Modifiers::CMD_RIGHT, std::nullopt},
        ParseCase{"cmd_both_sides", "Cmd", Modifiers::CMD, std::nullopt},
        ParseCase{"alt_shift_v", "Alt+Shift+V", Modifiers::OPT | Modifiers::SHIFT, Key::V},
        ParseCase{"blanks_between", "Cmd + K", Modifiers::CMD, Key::K},
        ParseCase{"key_first", "K+Cmd", Modifiers::CMD, Key::K},
        ParseCase{"repeated_modifier", "Cmd+cmd+K", Modifiers::CMD, Key::K},
        ParseCase{"plus_is_no_key", "Cmd++", Modifiers::CMD, std::nullopt},
        ParseCase{"escape", "Escape", 0, Key::Escape}, ParseCase{"esc", "esc", 0, Key::Escape},
        ParseCase{"ESC", "ESC", 0, Key::Escape}, ParseCase{"del_forward", "del", 0, Key::ForwardDelete},
        ParseCase{"delete_backward", "delete", 0, Key::Delete}, ParseCase{"backspace", "backspace", 0, Key::Delete},
        ParseCase{"num5_digit_row", "num5", 0, Key::Num5}, ParseCase{"section_sign", "\u00a7", 0, Key::Section},
        ParseCase{"section_word", "section", 0, Key::Section}, ParseCase{"yen_sign", "\u00a5", 0, Key::Yen},
        ParseCase{"yen_word", "yen", 0, Key::Yen}, ParseCase{"jisyen", "jisyen", 0, Key::Yen},
        ParseCase{"eisu", "\u82f1\u6570", 0, Key::Eisu}, ParseCase{"kana", "\u304b\u306a", 0, Key::Kana},
        ParseCase{"altgr", "AltGr+E", Modifiers::OPT_RIGHT, Key::E},
        ParseCase{"fn_function", "function+F5", Modifiers::FN, Key::F5},
        ParseCase{"super_windows", "super+windows_left+Space", Modifiers::CMD, Key::Space},
        ParseCase{"fn_alone", "Fn", Modifiers::FN, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A rejected text and the full message it has to give.
struct FailCase {
  std::string_view name;
  std::string text;
  std::string message;
};
class HotkeyParseFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(HotkeyParseFailure, SaysWhatWasWrong) {
  auto hotkey = Hotkey::from_str(GetParam().text);
  // Here the streamed text needs a parsed hotkey, and it is reached only if parsing wrongly
  // succeeded.
  ASSERT_FALSE(hotkey.has_value()) << hotkey->to_string();
  EXPECT_EQ(hotkey.error().to_string(), GetParam().message);
}

constexpr const char* kEmpty = "Hotkey cannot be empty (must have at least a key or modifiers)";
// "Ctrl+A+Foo" complains about a second key and not about an unknown one, so that check comes
// before the name lookup. Unknown names are quoted trimmed but in the case they were typed.
// "keypad+" is split at its plus sign, which leaves "keypad", and that is no key.
INSTANTIATE_TEST_SUITE_P(
    Dictation, HotkeyParseFailure,
    ::testing::Values(FailCase{"second_key", "Ctrl+A+B",
                               "Invalid hotkey format: Multiple keys specified: already have a key, found 'B'"},
                      FailCase{"second_key_unknown", "Ctrl+A+Foo",
                               "Invalid hotkey format: Multiple keys specified: already have a key, found 'Foo'"},
                      FailCase{"unknown_key", "Cmd+Foo", "Unknown key: Foo"},
                      FailCase{"unknown_key_case_kept", "Cmd+ PgUp ", "Unknown key: PgUp"},
                      FailCase{"arrowup", "arrowup", "Unknown key: arrowup"},
                      FailCase{"keypad_plus_splits", "keypad+", "Unknown key: keypad"}, FailCase{"empty", "", kEmpty},
                      FailCase{"blanks", "   ", kEmpty}, FailCase{"plus_signs", " + + ", kEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyNames, EveryKeyRoundTripsThroughItsDisplayName) {
  for (int i = 0; i < kKeyCount; ++i) {
    // The cast relies on the keys being numbered from 0 to kKeyCount - 1 without gaps.
    const Key key = static_cast<Key>(i);
    auto parsed = key_from_str(to_string(key));
    ASSERT_TRUE(parsed.has_value()) << to_string(key);
    EXPECT_EQ(*parsed, key) << to_string(key);
    // The same name with a blank on each side; the letter case is unchanged.
    auto lower = key_from_str(" " + to_string(key) + " ");
    EXPECT_EQ(lower, key);
  }
  // Adding or removing a key has to be repeated here.
  EXPECT_EQ(kKeyCount, 126);
  EXPECT_EQ(to_string(Key::Backslash), "\\");
  EXPECT_EQ(to_string(Key::Grave), "`");
  EXPECT_EQ(to_string(Key::Num0), "0");
}

TEST(KeyNames, NamesThatAreNoKeys) {
  // Modifier names are not keys, and the error keeps the given text, even an empty one.
  for (const char* name : {"pgup", "arrowup", "cmd", "fn", ""})
    EXPECT_EQ(key_from_str(name), std::unexpected(Error{ErrorKind::UnknownKey, name})) << name;
  // A single key name is not split at plus signs, so this works here although the hotkey parser
  // rejects the same text.
  EXPECT_EQ(key_from_str("keypad+"), Key::KeypadPlus);
  EXPECT_EQ(key_from_str("Keypad."), Key::KeypadDecimal);
  EXPECT_EQ(key_from_str("GLOBE"), Key::Dictation);
}

// Every number from 1 to ALL is taken as a set of modifier bits. Zero is left out because it
// displays as an empty text, which the hotkey parser refuses.
TEST(Modifiers, EveryNonEmptySetRoundTripsThroughItsDisplay) {
  for (std::uint32_t bits = 1; bits <= Modifiers::ALL; ++bits) {
    auto parsed = Hotkey::from_str(Modifiers{bits}.to_string());
    ASSERT_TRUE(parsed.has_value()) << bits;
    EXPECT_EQ(parsed->modifiers.bits, bits) << Modifiers{bits}.to_string();
  }
  EXPECT_EQ(Modifiers{}.to_string(), "");
  // A modifier with both sides set is written without a side. The order is fixed: Ctrl, Opt,
  // Shift, Cmd, Fn.
  EXPECT_EQ(Modifiers{Modifiers::CTRL | Modifiers::OPT_LEFT | Modifiers::SHIFT_RIGHT | Modifiers::CMD | Modifiers::FN}
                .to_string(),
            "Ctrl+OptLeft+ShiftRight+Cmd+Fn");
}

// The order and spelling come from the display and not from the input: "Cmd+Shift+V" turns into
// "Shift+Cmd+V", and Alt is written as Opt.
TEST(Hotkeys, DisplayInTheirOwnOrder) {
  EXPECT_EQ(Hotkey::from_str("Cmd+Shift+V")->to_string(), "Shift+Cmd+V");
  EXPECT_EQ(Hotkey::from_str("Alt+Shift+V")->to_string(), "Opt+Shift+V");
  EXPECT_EQ(Hotkey::from_str("cmdright")->to_string(), "CmdRight");
  EXPECT_EQ(Hotkey::from_str("f5")->to_string(), "F5");
  EXPECT_EQ(Hotkey{}.to_string(), "(none)");
  EXPECT_EQ(HotkeyId{3}.to_string(), "HotkeyId(3)");
}

struct MatchCase {
  std::string_view name;
  std::uint32_t required, pressed;
  bool matches;
};
class ModifiersMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ModifiersMatch, NeedsExactlyTheRequiredSides) {
  EXPECT_EQ(Modifiers::matches(GetParam().required, GetParam().pressed), GetParam().matches);
}

// Requiring both sides means that either will do. Requiring the left needs the left, but the right
// may be held as well. A modifier of a kind that was not asked for spoils the match, and so does a
// missing one: Cmd against left Cmd plus left Shift is false.
INSTANTIATE_TEST_SUITE_P(
    Dictation, ModifiersMatch,
    ::testing::Values(MatchCase{"left_with_left", Modifiers::CMD_LEFT, Modifiers::CMD_LEFT, true},
                      MatchCase{"left_with_both", Modifiers::CMD_LEFT, Modifiers::CMD, true},
                      MatchCase{"left_with_right", Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, false},
                      MatchCase{"either_with_right", Modifiers::CMD, Modifiers::CMD_RIGHT, true},
                      MatchCase{"nothing_with_shift", 0, Modifiers::SHIFT_LEFT, false},
                      MatchCase{"nothing_with_nothing", 0, 0, true},
                      MatchCase{"extra_shift", Modifiers::CMD, Modifiers::CMD_LEFT | Modifiers::SHIFT_LEFT, false},
                      MatchCase{"fn_missing", Modifiers::FN | Modifiers::CTRL, Modifiers::CTRL_LEFT, false},
                      MatchCase{"fn_extra", Modifiers::CTRL, Modifiers::CTRL_LEFT | Modifiers::FN, false},
                      MatchCase{"fn_both", Modifiers::FN, Modifiers::FN, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyCodes, MapTheSourcesCodes) {
  EXPECT_EQ(keycode_to_key(0), Key::A);
  EXPECT_EQ(keycode_to_key(10), Key::Section);
  EXPECT_EQ(keycode_to_key(22), Key::Num6);
  EXPECT_EQ(keycode_to_key(176), Key::Dictation);
  // Codes without a key give an empty result, including 300, which does not fit in a byte.
  for (std::uint16_t code : {52, 54, 55, 63, 177, 300}) EXPECT_EQ(keycode_to_key(code), std::nullopt) << code;
}

}  // namespace
}  // namespace dictation::global_keys
