/*
 * Checks parsing and formatting of RFC 3339 times. Accepted input is parsed and formatted again,
 * which shows the single form that variants are brought to; bad input has to be refused by the
 * parser, and out-of-range fields by the formatter. Offsets are kept as signed seconds and
 * fractions as nanoseconds.
 */
#include <gtest/gtest.h>

#include "base/rfc3339.h"

namespace {

using ombrel::base::DateTime;
using ombrel::base::format_rfc3339;
using ombrel::base::parse_rfc3339;

TEST(Rfc3339, ParsesThenFormatsCanonically) {
  // A zero offset of either sign becomes Z, trailing zeros of the fraction go, and a tenth digit
  // is dropped. For leap seconds the offset is taken off first: 08:59:60+09:00 on 1 January 2017
  // is 23:59:60 UTC on 31 December 2016, the end of a month.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-03-01T12:34:56Z", "2024-03-01T12:34:56Z"},
      {"2024-03-01t12:34:56z", "2024-03-01T12:34:56Z"},
      {"2024-03-01 12:34:56+00:00", "2024-03-01T12:34:56Z"},
      {"2024-03-01T12:34:56-00:00", "2024-03-01T12:34:56Z"},
      {"2024-03-01T12:34:56.5Z", "2024-03-01T12:34:56.5Z"},
      {"2024-03-01T12:34:56.000Z", "2024-03-01T12:34:56Z"},
      {"2024-03-01T12:34:56.120000000+09:00", "2024-03-01T12:34:56.12+09:00"},
      {"2024-03-01T12:34:56.000000001-05:30", "2024-03-01T12:34:56.000000001-05:30"},
      {"2024-03-01T12:34:56.1234567891Z", "2024-03-01T12:34:56.123456789Z"},
      {"2024-02-29T00:00:00+23:59", "2024-02-29T00:00:00+23:59"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      // Leap seconds: 23:59:60 in UTC at the end of a month, whatever the local offset.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2017-01-01T08:59:60+09:00", "2017-01-01T08:59:60+09:00"},
      {"2015-06-30T19:59:60-04:00", "2015-06-30T19:59:60-04:00"},
  };
  for (const auto& [in, out] : cases) {
    auto dt = parse_rfc3339(in);
    // Stops the test here on failure, since the result is dereferenced next.
    ASSERT_TRUE(dt.has_value()) << in << ": " << dt.error();
    auto text = format_rfc3339(*dt);
    ASSERT_TRUE(text.has_value()) << in;
    EXPECT_EQ(*text, out) << in;
  }

  // Every field has a different value, so swapped fields would show. The sign covers the minutes
  // too: -01:30 is -(3600 + 1800) = -5400 seconds.
  const DateTime dt = parse_rfc3339("1999-08-07T06:05:04.321-01:30").value();
  EXPECT_EQ(dt.year, 1999);
  EXPECT_EQ(dt.month, 8);
  EXPECT_EQ(dt.day, 7);
  EXPECT_EQ(dt.hour, 6);
  EXPECT_EQ(dt.minute, 5);
  EXPECT_EQ(dt.second, 4);
  EXPECT_EQ(dt.nanosecond, 321'000'000u);
  EXPECT_EQ(dt.offset_seconds, -5400);
}

TEST(Rfc3339, RejectsMalformedOrImpossibleDates) {
  // The whole text has to match, so even one trailing space is refused. 1900 is no leap year,
  // being divisible by 100 but not by 400. The last case looks like a month's final second, but
  // with +01:00 it is 22:59:60 in UTC.
  const std::string_view cases[] = {
      "",
      "2024-03-01",
      "2024-03-01T12:34:56",
      "2024-03-01T12:34Z",
      "2024-3-01T12:34:56Z",
      "24-03-01T12:34:56Z",
      "2024-03-01X12:34:56Z",
      "2024-03-01T12:34:56.Z",
      "2024-03-01T12:34:56+0900",
      "2024-03-01T12:34:56+09",
      "2024-03-01T12:34:56+24:00",
      "2024-03-01T12:34:56+09:60",
      "2024-03-01T12:34:56Z ",
      "+2024-03-01T12:34:56Z",
      "2024-00-01T12:34:56Z",
      "2024-13-01T12:34:56Z",
      "2024-04-31T12:34:56Z",
      "2023-02-29T12:34:56Z",
      "1900-02-29T12:34:56Z",
      "2024-03-00T12:34:56Z",
      "2024-03-01T24:00:00Z",
      "2024-03-01T12:60:56Z",
      "2024-03-01T12:34:61Z",
      // A leap second anywhere but the last UTC second of a month.
      "2016-12-31T12:00:60Z",
      "2016-12-30T23:59:60Z",
      "2016-12-31T23:59:60+01:00",
  };
  for (auto text : cases) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(Rfc3339, AcceptsLeapDaysOnTheGregorianRule) {
  // 2000 is divisible by 400, so it keeps the leap day that 1900 lacks.
  EXPECT_TRUE(parse_rfc3339("2000-02-29T00:00:00Z").has_value());
  EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z").has_value());
}

TEST(Rfc3339, RefusesToFormatWhatTheFormCannotExpress) {
  // Only the year and offset are set; the output shows that the other fields default to midnight
  // on 1 January.
  DateTime dt;
  dt.year = 2024;
  dt.offset_seconds = -3600;
  EXPECT_EQ(format_rfc3339(dt).value(), "2024-01-01T00:00:00-01:00");

  // Applies one change to a fresh value, so no case inherits a bad field from another.
  const auto with = [](auto change) {
    DateTime d;
    change(d);
    return format_rfc3339(d);
  };
  // Comparing whole expected values checks the message as well as the refusal.
  const std::expected<std::string, std::string> refused =
      std::unexpected(std::string("Failed to format date"));
  EXPECT_EQ(with([](DateTime& d) { d.year = -1; }), refused);
  EXPECT_EQ(with([](DateTime& d) { d.year = 10000; }), refused);
  // An offset is written in hours and minutes, so the odd second in 3601 has no place, nor do 30
  // seconds alone. A full 24 hours is past the limit of 23:59.
  EXPECT_EQ(with([](DateTime& d) { d.offset_seconds = 3601; }), refused);
  EXPECT_EQ(with([](DateTime& d) { d.offset_seconds = -30; }), refused);
  EXPECT_EQ(with([](DateTime& d) { d.offset_seconds = 24 * 3600; }), refused);
  EXPECT_EQ(with([](DateTime& d) { d.month = 13; }), refused);
  EXPECT_EQ(with([](DateTime& d) { d.nanosecond = 1'000'000'000; }), refused);
}

}  // namespace
