/*
 * Converts between the date forms found in the meeting columns and a UTC instant. read_date_time
 * picks the conversion by the type of the stored value, and text goes to parse_date_time_text,
 * which walks it once from left to right with a Cursor. The parser checks the shape first and the
 * ranges afterwards, and answers nullopt for anything it can't read in full. The two now functions
 * write forms that this parser accepts.
 */
#include "database/repositories/date_time_utc.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>

namespace database::repositories {
namespace {

using namespace std::chrono;

// Reads forward over text it doesn't own, so the text must outlive it. A take or digits call that
// fails leaves the position unchanged, which lets the parser try one alternative after another.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
    return false;
  }
  bool take_any(std::string_view set, char* which = nullptr) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      if (which) *which = text_[pos_];
      return ++pos_, true;
    }
    return false;
  }
  // Exactly `count` decimal digits.
  std::optional<int> digits(int count) {
    if (pos_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  // One or more digits as nanoseconds (digits past the ninth are ignored).
  std::optional<long long> fraction() {
    long long nanos = 0;
    int count = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return std::nullopt;
    // Pads to nine digits so the place value is right: ".5" gives 5, then eight multiplications
    // make it 500000000 ns.
    for (int i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<core::time::SysTime> parse_date_time_text(std::string_view text) {
  Cursor in(text);
  auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !in.take_any(" Tt")) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute) return std::nullopt;
  int second = 0;
  long long nanos = 0;
  if (in.take(':')) {
    auto s = in.digits(2);
    if (!s) return std::nullopt;
    second = *s;
    if (in.take('.')) {
      auto f = in.fraction();
      if (!f) return std::nullopt;
      nanos = *f;
    }
  }
  // Stays zero when the text ends without a zone or with "Z", so both are read as UTC.
  minutes offset{0};
  char sign = 0;
  if (in.take_any("Zz")) {
  } else if (in.take_any("+-", &sign)) {
    auto oh = in.digits(2);
    if (!oh || !in.take(':')) return std::nullopt;
    auto om = in.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (sign == '-') offset = -offset;
  }
  // Refuses anything left over: "2026-03-04 09:15 UTC" fails here because of the text after the
  // minutes.
  if (!in.done()) return std::nullopt;

  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() refuses days the calendar lacks, such as 2026-02-30. Hour 24 and a leap second
  // written as 60 are refused as well.
  if (!date.ok() || *hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(second) + nanoseconds(nanos);
  // An offset tells how far local time is ahead of UTC, so it is subtracted: 09:15+02:00 becomes
  // 07:15 UTC.
  return time_point_cast<core::time::SysTime::duration>(local - offset);
}

std::string DateTimeUtc::rfc3339() const { return core::time::rfc3339_utc(instant); }

Result<DateTimeUtc> read_date_time(const Row& row, std::string_view column) {
  const int index = row.index_of(column);
  if (index < 0) return std::unexpected(Error::column_decode(column, "no column of that name in the result"));
  // SQLite types each value, not the column, so rows of one DATETIME column can take different
  // branches here.
  const int type = row.type_at(index);
  switch (type) {
    case SQLITE_TEXT: {
      const std::string text = row.text_at(index).value_or("");
      auto parsed = parse_date_time_text(text);
      if (!parsed) {
        return std::unexpected(
            Error::column_decode(column, "input is not a recognised date and time: \"" + text + "\""));
      }
      return DateTimeUtc{*parsed};
    }
    case SQLITE_INTEGER:
      return DateTimeUtc{core::time::SysTime(seconds(row.int64_at(index)))};
    case SQLITE_FLOAT: {
      // 2440587.5 is the Julian day of the Unix epoch. A stored 2440588.0 leaves 0.5 days, or
      // 43200 seconds: 1970-01-01 12:00 UTC.
      const double days = row.real_at(index) - 2440587.5;
      const auto since_epoch = duration<double>(days * 86400.0);
      return DateTimeUtc{core::time::SysTime(duration_cast<core::time::SysTime::duration>(since_epoch))};
    }
    default:
      return std::unexpected(Error::column_decode(
          column, std::string("mismatched types; declared type DATETIME is not compatible with SQL type ") +
                      (type == SQLITE_BLOB ? "BLOB" : "NULL")));
  }
}

std::string now_rfc3339() { return core::time::rfc3339_utc_now(); }

std::string now_space_separated() {
  std::string text = core::time::rfc3339_utc_now();
  // Index 10 follows the ten characters of "YYYY-MM-DD". The offset can be cut below without
  // losing meaning, as the parser reads text without one as UTC.
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  constexpr std::string_view kOffset = "+00:00";
  if (text.ends_with(kOffset)) text.resize(text.size() - kOffset.size());
  return text;
}

}  // namespace database::repositories
