#include "core/time.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using core::time::SysTime;

// 2026-12-15T17:26:21Z
constexpr long long kBase = 1797355581;

SysTime at(long long seconds, long long nanos = 0) {
  return SysTime{duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos))};
}

struct FormatCase {
  std::string_view name;
  long long seconds;
  long long nanos;
  std::string_view expected;
};
class Rfc3339Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Rfc3339Format, KeepsFractionInGroupsOfThree) {
  EXPECT_EQ(core::time::rfc3339_utc(at(GetParam().seconds, GetParam().nanos)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Time, Rfc3339Format,
    ::testing::Values(FormatCase{"epoch", 0, 0, "1970-01-01T00:00:00+00:00"},
                      FormatCase{"whole_second", kBase, 0, "2026-12-15T17:26:21+00:00"},
                      FormatCase{"millis", kBase, 123'000'000, "2026-12-15T17:26:21.123+00:00"},
                      FormatCase{"millis_trailing_zero", kBase, 120'000'000, "2026-12-15T17:26:21.120+00:00"},
                      FormatCase{"one_milli", kBase, 1'000'000, "2026-12-15T17:26:21.001+00:00"},
                      FormatCase{"micros", kBase, 123'456'000, "2026-12-15T17:26:21.123456+00:00"},
                      FormatCase{"one_micro", kBase, 1'000, "2026-12-15T17:26:21.000001+00:00"},
                      FormatCase{"nanos", kBase, 123'456'789, "2026-12-15T17:26:21.123456789+00:00"},
                      FormatCase{"hundred_nanos", kBase, 100, "2026-12-15T17:26:21.000000100+00:00"},
                      FormatCase{"before_epoch", -1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
                      FormatCase{"leap_day", 1709164800, 0, "2024-02-29T00:00:00+00:00"},
                      FormatCase{"end_of_year", 1798761599, 999'999'999, "2026-12-31T23:59:59.999999999+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Time, FixedDigitsTruncate) {
  SysTime t = at(kBase, 123'999'999);
  EXPECT_EQ(core::time::rfc3339_utc(t, 0), "2026-12-15T17:26:21+00:00");
  EXPECT_EQ(core::time::rfc3339_utc(t, 3), "2026-12-15T17:26:21.123+00:00");
  EXPECT_EQ(core::time::rfc3339_utc(t, 9), "2026-12-15T17:26:21.123999999+00:00");
  EXPECT_EQ(core::time::rfc3339_utc(at(kBase), 6), "2026-12-15T17:26:21.000000+00:00");
  EXPECT_EQ(core::time::iso8601_millis_z(t), "2026-12-15T17:26:21.123Z");
  EXPECT_EQ(core::time::iso8601_millis_z(at(kBase)), "2026-12-15T17:26:21.000Z");
}

struct ParseCase {
  std::string_view name;
  std::string_view text;
  long long seconds;
  long long nanos;
};
class Rfc3339Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339Parse, ReadsInstant) {
  auto parsed = core::time::parse_rfc3339(GetParam().text);
  ASSERT_TRUE(parsed) << GetParam().text;
  EXPECT_EQ(*parsed, at(GetParam().seconds, GetParam().nanos));
}

INSTANTIATE_TEST_SUITE_P(
    Time, Rfc3339Parse,
    ::testing::Values(ParseCase{"zulu", "2026-12-15T17:26:21Z", kBase, 0},
                      ParseCase{"lower_case", "2026-12-15t17:26:21z", kBase, 0},
                      ParseCase{"utc_offset", "2026-12-15T17:26:21+00:00", kBase, 0},
                      ParseCase{"east_offset", "2026-12-15T19:26:21+02:00", kBase, 0},
                      ParseCase{"west_half_hour", "2026-12-15T11:56:21-05:30", kBase, 0},
                      ParseCase{"offset_crosses_day", "2026-12-16T01:26:21+08:00", kBase, 0},
                      ParseCase{"one_digit_fraction", "2026-12-15T17:26:21.5Z", kBase, 500'000'000},
                      ParseCase{"nine_digits", "2026-12-15T17:26:21.123456789+00:00", kBase, 123'456'789},
                      ParseCase{"beyond_nanos_truncated", "2026-12-15T17:26:21.1234567899Z", kBase, 123'456'789},
                      ParseCase{"space_form", "2026-12-15 17:26:21", kBase, 0},
                      ParseCase{"space_form_fraction", "2026-12-15 17:26:21.250", kBase, 250'000'000},
                      ParseCase{"space_form_offset", "2026-12-15 18:26:21+01:00", kBase, 0},
                      ParseCase{"before_epoch", "1969-12-31T23:59:59.5Z", -1, 500'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

class Rfc3339Invalid : public ::testing::TestWithParam<std::string_view> {};

TEST_P(Rfc3339Invalid, IsRefused) { EXPECT_EQ(core::time::parse_rfc3339(GetParam()), std::nullopt) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Time, Rfc3339Invalid,
                         ::testing::Values("", "2026-12-15", "2026-12-15T17:26:21", "2026-13-01T00:00:00Z",
                                           "2026-02-29T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T17:60:00Z",
                                           "2026-12-15T17:26:60Z", "2026-12-15T17:26:21.Z", "2026-12-15T17:26:21+0200",
                                           "2026-12-15T17:26:21+24:00", "2026-12-15T17:26:21Z ", "2026-12-15X17:26:21Z",
                                           "26-12-15T17:26:21Z", "2026-1-15T17:26:21Z", "2026-12-15T17:26:21+02"));

TEST(Time, RoundTripsEveryFractionGroup) {
  for (long long nanos : {0LL, 7'000'000LL, 7'000LL, 7LL, 999'999'999LL}) {
    SysTime t = at(kBase, nanos);
    EXPECT_EQ(core::time::parse_rfc3339(core::time::rfc3339_utc(t)), t);
  }
}

TEST(Time, UnixMillisFloors) {
  EXPECT_EQ(core::time::unix_millis(at(kBase, 999'999)), kBase * 1000);
  EXPECT_EQ(core::time::unix_millis(at(0, -1)), -1);
  auto now = core::time::unix_millis_now();
  EXPECT_GT(now, kBase * 1000 - 10LL * 365 * 24 * 3600 * 1000);
}

TEST(Time, NowFormatsAsUtc) {
  std::string now = core::time::rfc3339_utc_now();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_TRUE(core::time::parse_rfc3339(now));
}

}  // namespace
