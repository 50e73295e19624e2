/*
 * Converts between RFC 3339 text and DateTime. The parser reads the first 19 characters at fixed
 * positions, then walks a cursor over the fraction and offset, and checks ranges only once the
 * whole text has the right shape. Fields stay in local time with the offset beside them; UTC is
 * worked out only to judge a leap second. The formatter repeats the range checks, because a
 * DateTime can be filled in by hand.
 */
#include "base/rfc3339.h"

#include <cstdio>

namespace ombrel::base {
namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; callers check it first.
int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Checking the length here lets callers pass positions beyond the end of the text.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::unexpected<std::string> fail(std::string what) {
  return std::unexpected("invalid RFC 3339 date-time: " + what);
}

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // Evaluation order matters: each size test comes before the character it guards is read.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, day)) {
    return fail("expected YYYY-MM-DD");
  }
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) {
    return fail("expected 'T' between date and time");
  }
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second)) {
    return fail("expected HH:MM:SS");
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::uint32_t scale = 100'000'000;
    // Digits past nanoseconds are dropped, not rounded.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // With ".25" this adds 2 * 100,000,000 and 5 * 10,000,000. After nine digits the scale is 0,
      // so further digits add nothing and cannot overflow.
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail("expected digits after '.'");
  }
  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om)) {
      return fail("expected offset +HH:MM or -HH:MM");
    }
    if (oh > 23 || om > 59) return fail("offset out of range");
    // For "-05:30" this is -(5 * 3600 + 30 * 60) = -19800.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("expected 'Z' or an offset");
  }
  if (pos != s.size()) return fail("unexpected text after the offset");

  if (month < 1 || month > 12) return fail("month out of range");
  // Relies on the month check above, since days_in_month indexes by month.
  if (day < 1 || day > days_in_month(year, month)) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 60) return fail("second out of range");
  if (second == 60) {
    // A leap second is inserted only at the end of a UTC day, at the end of a month.
    int utc_minutes = hour * 60 + minute - offset / 60;
    // Offsets stay below 24 hours, so the shift to UTC crosses at most one midnight. For
    // 2017-01-01T00:59:60+01:00 the minutes are 59 - 60 = -1, which becomes 1439 on 2016-12-31 and
    // is accepted.
    int y = year, m = month, d = day;
    if (utc_minutes < 0) {
      utc_minutes += 1440;
      if (--d == 0) {
        if (--m == 0) {
          m = 12;
          --y;
        }
        d = days_in_month(y, m);
      }
    } else if (utc_minutes >= 1440) {
      utc_minutes -= 1440;
      if (++d > days_in_month(y, m)) {
        d = 1;
        // The year need not advance here: day 1 is not the last day of a month, so the test below
        // fails either way.
        m = m == 12 ? 1 : m + 1;
      }
    }
    if (utc_minutes != 1439 || d != days_in_month(y, m)) {
      return fail("leap second not at the end of a UTC day and month");
    }
  }

  DateTime dt;
  dt.year = year;
  dt.month = static_cast<std::uint8_t>(month);
  dt.day = static_cast<std::uint8_t>(day);
  dt.hour = static_cast<std::uint8_t>(hour);
  dt.minute = static_cast<std::uint8_t>(minute);
  dt.second = static_cast<std::uint8_t>(second);
  dt.nanosecond = nanos;
  dt.offset_seconds = offset;
  return dt;
}

std::expected<std::string, std::string> format_rfc3339(const DateTime& dt) {
  const std::int32_t off = dt.offset_seconds;
  // Widened before negation, because the lowest 32-bit value has no positive counterpart.
  const std::int64_t abs_off = off < 0 ? -static_cast<std::int64_t>(off) : off;
  // Only what the format can express: four-digit years, whole-minute offsets of at most
  // 23:59, and fields in their ranges.
  if (dt.year < 0 || dt.year > 9999 || abs_off % 60 != 0 || abs_off >= 24 * 3600 || dt.month < 1 ||
      dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month) || dt.hour > 23 ||
      dt.minute > 59 || dt.second > 60 || dt.nanosecond > 999'999'999) {
    return std::unexpected(std::string("Failed to format date"));
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", int{dt.year},
                        int{dt.month}, int{dt.day}, int{dt.hour}, int{dt.minute}, int{dt.second});
  std::string out(buf, static_cast<std::size_t>(n));
  if (dt.nanosecond != 0) {
    // Nine padded digits, then trailing zeros go: 500,000,000 becomes ".5". A non-zero digit is
    // certain here, so the trimming loop stops before the dot.
    n = std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(dt.nanosecond));
    std::string frac(buf, static_cast<std::size_t>(n));
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (off == 0) {
    out += 'Z';
  } else {
    // For 19800 this prints 05 and 330 % 60 = 30.
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+',
                      static_cast<int>(abs_off / 3600), static_cast<int>(abs_off / 60 % 60));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace ombrel::base
