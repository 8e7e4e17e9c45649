/*
 * Checks the language defaults and how a locale is shortened before being stored; the values
 * outlive a single call, so the defaults hold only before a setter runs.
 */
#include "app/language.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace {

TEST(Language, DefaultsBeforeAnyCommand) {
  EXPECT_EQ(app::get_language_preference_internal(), "auto");
  EXPECT_EQ(app::get_ui_locale_internal(), "en");
}

struct LocaleCase {
  const char* sent;
  const char* stored;
};
class UiLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(UiLocale, IsCutTrimmedAndLowerCased) {
  ASSERT_TRUE(app::set_ui_locale_internal(GetParam().sent));
  EXPECT_EQ(app::get_ui_locale_internal(), GetParam().stored);
}

// The cut falls at the first '-' or '_', so "-de" leaves nothing. Trimming and lower-casing cover
// Unicode.
INSTANTIATE_TEST_SUITE_P(Cases, UiLocale,
                         ::testing::Values(LocaleCase{"de-DE", "de"}, LocaleCase{"pt_BR", "pt"},
                                           LocaleCase{" EN ", "en"}, LocaleCase{"zh-Hans-CN", "zh"},
                                           LocaleCase{"-de", ""}, LocaleCase{"", ""},
                                           LocaleCase{"\u00a0\u0130T\u2003", "i\u0307t"}));

}  // namespace
