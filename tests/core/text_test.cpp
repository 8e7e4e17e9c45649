#include "core/text.h"

#include <gtest/gtest.h>

#include "core/unicode_text.h"

namespace {

using core::text::ascii_lower;
using core::text::is_blank;
using core::text::trim;

struct TrimRow {
  std::string_view text;
  std::string_view trimmed;
};

TEST(Text, TrimTakesTheCLocaleSpacesFromBothEndsOnly) {
  for (const auto& row : {TrimRow{"", ""}, TrimRow{" \t\n\v\f\r", ""}, TrimRow{"  a b  ", "a b"}, TrimRow{"\va\f", "a"},
                          TrimRow{"x", "x"},
                          // A no-break space is text, not white space, for names and codes.
                          TrimRow{"\xC2\xA0"
                                  "a",
                                  "\xC2\xA0"
                                  "a"}}) {
    EXPECT_EQ(trim(row.text), row.trimmed) << '"' << row.text << '"';
    EXPECT_EQ(is_blank(row.text), row.trimmed.empty()) << '"' << row.text << '"';
  }
}

TEST(Text, AsciiLowerLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("Zoom Meeting-2 [AB]"), "zoom meeting-2 [ab]");
  EXPECT_EQ(ascii_lower("\xC3\x84"
                        "BC"),
            "\xC3\x84"
            "bc");  // "ÄBC": the umlaut stays as it is
  EXPECT_EQ(ascii_lower(""), "");
}

struct UnicodeTrimRow {
  std::string_view text;
  std::string_view start, end, both;
};

TEST(UnicodeText, TrimTakesWhiteSpaceOfAnyScriptFromTheEndsAsked) {
  for (const auto& row : {
           UnicodeTrimRow{"", "", "", ""},
           UnicodeTrimRow{" \t\n", "", "", ""},
           // No-break space, em space and ideographic space are white space here.
           UnicodeTrimRow{"\u00a0a b\u2003", "a b\u2003", "\u00a0a b", "a b"},
           UnicodeTrimRow{"\u3000\u00e4\u3000", "\u00e4\u3000", "\u3000\u00e4", "\u00e4"},
           // A byte that is no UTF-8 is text: trimming stops at it.
           UnicodeTrimRow{" \xff ", "\xff ", " \xff", "\xff"},
           UnicodeTrimRow{"\xc3 ", "\xc3 ", "\xc3", "\xc3"},
       }) {
    EXPECT_EQ(core::unicode::trim_start(row.text), row.start) << '"' << row.text << '"';
    EXPECT_EQ(core::unicode::trim_end(row.text), row.end) << '"' << row.text << '"';
    EXPECT_EQ(core::unicode::trim(row.text), row.both) << '"' << row.text << '"';
  }
}

struct CutRow {
  std::string_view text;
  std::size_t max_bytes;
  std::string_view kept;
};

TEST(UnicodeText, CutToBytesEndsBetweenTwoCharacters) {
  for (const auto& row : {
           CutRow{"short", 255, "short"},
           CutRow{"abcdef", 3, "abc"},
           // 議 is three bytes: four bytes keep one, five keep one, six keep both.
           CutRow{"議議", 4, "議"},
           CutRow{"議議", 5, "議"},
           CutRow{"議議", 6, "議議"},
           CutRow{"議", 2, ""},
           // e with a combining acute accent is one character: the accent never stays behind alone.
           CutRow{"aé", 2, "a"},
           CutRow{"aé", 4, "aé"},
           // A family emoji joined by zero-width joiners goes whole or not at all.
           CutRow{"x👨‍👩‍👧", 12, "x"},
           // A flag is two regional indicators.
           CutRow{"🇯🇵🇩🇪", 9, "🇯🇵"},
       }) {
    const auto kept = core::unicode::cut_to_bytes(row.text, row.max_bytes);
    EXPECT_EQ(kept, row.kept) << '"' << row.text << "\" at " << row.max_bytes;
    EXPECT_LE(kept.size(), row.max_bytes);
  }
}

}  // namespace
