/*
 * Converts system clock instants to RFC 3339 text and back. Both rfc3339_utc forms and
 * iso8601_millis_z go through format(), which takes its fields from split(); parsing runs a Cursor
 * from left to right and gives up at the first mismatch. All functions are free of shared state.
 */
#include "core/time.h"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace core::time {
namespace {

using namespace std::chrono;

// Indexed by 9 minus the number of fraction digits, so that number must lie in 0 to 9.
constexpr std::array<long long, 10> kPow10{1,       10,        100,        1'000,       10'000,
                                           100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};

// Date and time of day plus the nanoseconds within the second; floor so that instants before the
// epoch still get a fraction in [0, 1 s).
struct Split {
  sys_days day;
  seconds in_day;
  long long nanos;
};

// A quarter second before the epoch floors to second -1, which leaves 750'000'000 ns: 1969-12-31,
// 23:59:59 and .75, not a negative fraction.
Split split(SysTime at) {
  auto ns = time_point_cast<nanoseconds>(at);
  auto day = floor<days>(ns);
  auto secs = floor<seconds>(ns);
  return {day, secs - day, (ns - secs).count()};
}

std::string format(SysTime at, int fraction_digits, std::string_view suffix) {
  Split s = split(at);
  year_month_day ymd{s.day};
  hh_mm_ss hms{s.in_day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction_digits > 0) {
    // The fraction is cut, not rounded, and padded on the left: 5'000'000 ns with 3 digits is
    // 5'000'000 / 10^6 = 5, written ".005".
    out += fmt::format(".{:0{}}", s.nanos / kPow10[9 - fraction_digits], fraction_digits);
  }
  out += suffix;
  return out;
}

// Strict fixed-width digit reader over the text being parsed.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  // Moves pos only when all count digits are there; on failure value may already hold part of the
  // number.
  bool digits(int count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
  }
  bool literal(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  bool at_end() const { return pos == text.size(); }
  char peek() const { return pos < text.size() ? text[pos] : '\0'; }
};

}  // namespace

std::string rfc3339_utc(SysTime at) {
  long long nanos = split(at).nanos;
  // Picks the shortest group that loses nothing: 120'000'000 ns gives 3 digits (".120"), 1'500 ns
  // gives 9.
  int digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
  return format(at, digits, "+00:00");
}

std::string rfc3339_utc_now() { return rfc3339_utc(system_clock::now()); }

std::string rfc3339_utc(SysTime at, int fraction_digits) {
  if (fraction_digits < 0) fraction_digits = 0;
  if (fraction_digits > 9) fraction_digits = 9;
  return format(at, fraction_digits, "+00:00");
}

std::string iso8601_millis_z(SysTime at) { return format(at, 3, "Z"); }

std::optional<SysTime> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  // Each of these is set by a successful digits() call before it is used, since the conditions
  // stop at the first failure.
  int y, mo, d, h, mi, s;
  if (!c.digits(4, y) || !c.literal('-') || !c.digits(2, mo) || !c.literal('-') || !c.digits(2, d)) {
    return std::nullopt;
  }
  char sep = c.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  ++c.pos;
  if (!c.digits(2, h) || !c.literal(':') || !c.digits(2, mi) || !c.literal(':') || !c.digits(2, s)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Leap seconds (":60") are not representable in the system clock and are refused rather than shifted.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

  long long nanos = 0;
  if (c.literal('.')) {
    int count = 0;
    while (std::isdigit(static_cast<unsigned char>(c.peek()))) {
      // Digits beyond nanoseconds are dropped (truncation, like the writers that produce them).
      if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++count;
      ++c.pos;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" reads as 25 with count 2, then 25 * 10^7 =
    // 250'000'000.
    if (count < 9) nanos *= kPow10[9 - count];
  }

  minutes offset{0};
  if (c.at_end()) {
    // Only the space form may omit the offset; it is read as UTC.
    if (sep != ' ') return std::nullopt;
  } else if (c.literal('Z') || c.literal('z')) {
  } else {
    char sign = c.peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    ++c.pos;
    int oh, om;
    if (!c.digits(2, oh) || !c.literal(':') || !c.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = hours{oh} + minutes{om};
    if (sign == '-') offset = -offset;
  }
  // Refuses trailing text after a complete timestamp.
  if (!c.at_end()) return std::nullopt;

  // The offset is how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 becomes
  // 10:00 UTC.
  auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
  return time_point_cast<system_clock::duration>(local - offset);
}

// Rounds towards the past, so 1 ns before the epoch is -1 and not 0.
long long unix_millis(SysTime at) { return floor<milliseconds>(at.time_since_epoch()).count(); }

long long unix_millis_now() { return unix_millis(system_clock::now()); }

}  // namespace core::time
